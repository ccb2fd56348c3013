#include "platform/messages.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <mutex>
#include <unordered_set>

namespace platform {

QEvent::Type messageEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace {

std::mutex& liveLock() {
    static std::mutex lock;
    return lock;
}

// Addresses only: a target is never read through this list.
std::unordered_set<const QObject*>& liveTargets() {
    static std::unordered_set<const QObject*> targets;
    return targets;
}

// Posts under the lock that a target's destruction takes first, so the target stays whole until
// the event is queued; Qt removes queued events of an object that is destroyed.
bool postToLive(QObject* target, const QPointer<QObject>* guard, Message& m) {
    std::lock_guard lock(liveLock());
    if (!target || (guard && guard->data() != target) || !liveTargets().count(target))
        return false;
    QCoreApplication::postEvent(target, new MessageEvent(std::move(m)));
    return true;
}

} // namespace

LiveTarget::LiveTarget(const QObject* target) : m_target(target) {
    std::lock_guard lock(liveLock());
    liveTargets().insert(m_target);
}

LiveTarget::~LiveTarget() {
    std::lock_guard lock(liveLock());
    liveTargets().erase(m_target);
}

bool postMessage(QObject* target, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 std::unique_ptr<MessagePayload> object) {
    Message m{msg, wParam, lParam, std::move(object)};
    // Not posted: the payload goes with m.
    return postToLive(target, nullptr, m);
}

bool postMessage(const QPointer<QObject>& target, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 std::unique_ptr<MessagePayload> object) {
    Message m{msg, wParam, lParam, std::move(object)};
    QObject* raw = target.data();
    return postToLive(raw, &target, m);
}

intptr_t sendMessage(QObject* target, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                     std::unique_ptr<MessagePayload> object) {
    if (!target)
        return 0;
    Q_ASSERT(target->thread() == QThread::currentThread());
    auto* handler = dynamic_cast<MessageHandler*>(target);
    if (!handler)
        return 0;
    Message m{msg, wParam, lParam, std::move(object)};
    return handler->onMessage(m);
}

namespace {

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

struct MessageNameTable {
    std::mutex lock;
    // The tray's message is known before anything asks, so its number is fixed whatever module
    // registers first.
    QHash<QString, uint32_t> numbers{{QStringLiteral("TaskbarCreated"), kFirstRegisteredMessage}};
    uint32_t next = kFirstRegisteredMessage + 1;
};

MessageNameTable& messageNameTable() {
    static MessageNameTable table;
    return table;
}

} // namespace

uint32_t registerMessageName(const QString& name) {
    if (name.isEmpty())
        return 0;
    MessageNameTable& table = messageNameTable();
    std::lock_guard lock(table.lock);
    const auto found = table.numbers.constFind(name);
    if (found != table.numbers.constEnd())
        return found.value();
    if (table.next > kLastRegisteredMessage)
        return 0;
    const uint32_t number = table.next++;
    table.numbers.insert(name, number);
    return number;
}

} // namespace platform
