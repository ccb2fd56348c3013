/*
 * Keeps a window's transfers in a vector whose index is the slot number. Entries are appended and
 * never erased, so a number stays valid while the pointer behind it goes null, either through Stop
 * or when the transfer object is deleted elsewhere. Lookups go through find, so a number out of
 * range reads as an empty slot.
 */
#include "chat/http_slots.h"

#include "core/app_messages.h"
#include "platform/messages.h"

HttpSlots::~HttpSlots() {
    // The window goes: its transfers have no one left to report to, so they stop where they are.
    for (int slot = 0; slot < Count(); ++slot) {
        // The cancel flag has to come first, because Stop clears the pointer it is set through.
        if (CHttpFlieThread* thread = At(slot))
            thread->SetCancel(1);
        Stop(slot);
    }
}

int HttpSlots::Add(CHttpFlieThread* thread, bool incoming, const QString& key) {
    Slot entry;
    entry.thread = thread;
    entry.incoming = incoming;
    entry.key = key;
    m_slots.push_back(std::move(entry));
    return Count() - 1;
}

int HttpSlots::FindOpen(const QString& key) const {
    // Transfers added without a key would otherwise all match one another.
    if (key.isEmpty())
        return -1;
    for (int slot = 0; slot < Count(); ++slot)
        if (m_slots[static_cast<size_t>(slot)].thread && m_slots[static_cast<size_t>(slot)].key == key)
            return slot;
    return -1;
}

// The pointer leads into the vector, so don't hold it across Add, which may move the entries.
const HttpSlots::Slot* HttpSlots::find(int slot) const {
    if (slot < 0 || slot >= Count())
        return nullptr;
    return &m_slots[static_cast<size_t>(slot)];
}

CHttpFlieThread* HttpSlots::At(int slot) const {
    const Slot* entry = find(slot);
    return entry ? entry->thread.data() : nullptr;
}

bool HttpSlots::IsIncoming(int slot) const {
    const Slot* entry = find(slot);
    return entry && entry->incoming;
}

QString HttpSlots::OfferText(int slot) const {
    const Slot* entry = find(slot);
    return entry ? entry->offerText : QString();
}

void HttpSlots::SetOfferText(int slot, const QString& text) {
    if (find(slot))
        m_slots[static_cast<size_t>(slot)].offerText = text;
}

bool HttpSlots::IsSaving(int slot) const {
    const Slot* entry = find(slot);
    return entry && entry->saving;
}

void HttpSlots::SetSaving(int slot) {
    if (find(slot))
        m_slots[static_cast<size_t>(slot)].saving = true;
}

void HttpSlots::Stop(int slot) {
    if (CHttpFlieThread* thread = At(slot)) {
        if (thread->Thread())
            platform::postMessage(thread, WM_THREAD_STOP);
        else
            delete thread;
    }
    // After a posted stop the object may still be finishing, but the slot already counts as ended.
    if (find(slot))
        m_slots[static_cast<size_t>(slot)].thread = nullptr;
}

bool HttpSlots::AnyRunning() const {
    for (const Slot& entry : m_slots)
        if (entry.thread)
            return true;
    return false;
}
