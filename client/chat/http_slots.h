#pragma once

// The HTTP transfers of a chat window, by slot: uploads of offline files and voice messages and
// downloads of offered files share one numbering, since their blocks share the element ids. A
// slot keeps its thread until the window ends it; an ended slot stays null and its number is never
// given again, so a late report of an ended transfer finds nothing to act on. An offered file's
// transfer waits unstarted in its slot until the user saves or refuses it, so offers alone start no
// threads; Stop deletes such a transfer at once.

#include "transfer/http_flie_thread.h"

#include <QPointer>
#include <QString>
#include <vector>

class HttpSlots {
public:
    HttpSlots() = default;
    HttpSlots(const HttpSlots&) = delete;
    HttpSlots& operator=(const HttpSlots&) = delete;
    ~HttpSlots();

    // incoming: a file offered to us (downloaded or refused), not one we send. key names the
    // offered file, so that an offer repeated while the first is open is known (FindOpen).
    int Add(CHttpFlieThread* thread, bool incoming = false, const QString& key = QString());
    // The open slot with that key, or -1.
    int FindOpen(const QString& key) const;
    CHttpFlieThread* At(int slot) const;
    bool IsIncoming(int slot) const;
    // The header the offer was shown under. Kept here rather than in the thread, which writes its
    // own start time into its copy when it starts.
    QString OfferText(int slot) const;
    void SetOfferText(int slot, const QString& text);
    // True once the slot's download was asked for; a second request would write the same path.
    bool IsSaving(int slot) const;
    void SetSaving(int slot);
    // Posts WM_THREAD_STOP to the slot's thread and frees the slot.
    void Stop(int slot);
    int Count() const { return static_cast<int>(m_slots.size()); }
    // True while at least one slot holds a transfer.
    bool AnyRunning() const;

private:
    struct Slot {
        QPointer<CHttpFlieThread> thread;
        bool incoming = false;
        bool saving = false;
        QString key;
        QString offerText;
    };
    const Slot* find(int slot) const;

    std::vector<Slot> m_slots;
};
