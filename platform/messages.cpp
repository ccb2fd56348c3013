#include "platform/messages.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

QEvent::Type messageEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool postMessage(QObject* target, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 std::unique_ptr<MessagePayload> object) {
    if (!target)
        return false;
    Message m{msg, wParam, lParam, std::move(object)};
    QCoreApplication::postEvent(target, new MessageEvent(std::move(m)));
    return true;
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

} // namespace platform
