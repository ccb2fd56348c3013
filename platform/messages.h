#pragma once

// Numbered messages between objects and threads: a message number with two integer
// parameters and an optional object whose ownership travels with the message.

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <memory>
#include <utility>

namespace platform {

// Base of every object carried by a message; the receiver takes it over.
struct MessagePayload {
    virtual ~MessagePayload() = default;
};

// Wraps any movable value so it can ride on a message.
template <class T>
struct ValuePayload : MessagePayload {
    explicit ValuePayload(T v) : value(std::move(v)) {}
    T value;
};

template <class T>
std::unique_ptr<MessagePayload> makePayload(T value) {
    return std::make_unique<ValuePayload<T>>(std::move(value));
}

struct Message {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::unique_ptr<MessagePayload> object;

    template <class T>
    T* objectAs() const {
        return dynamic_cast<T*>(object.get());
    }
    // The value of a payload made by makePayload, or null when the message carries something else.
    template <class T>
    T* valueAs() const {
        auto* p = dynamic_cast<ValuePayload<T>*>(object.get());
        return p ? &p->value : nullptr;
    }
    template <class T>
    std::unique_ptr<T> takeObject() {
        T* typed = dynamic_cast<T*>(object.get());
        if (!typed)
            return nullptr;
        object.release();
        return std::unique_ptr<T>(typed);
    }
};

class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual intptr_t onMessage(Message& message) = 0;
};

QEvent::Type messageEventType();

class MessageEvent : public QEvent {
public:
    explicit MessageEvent(Message m) : QEvent(messageEventType()), message(std::move(m)) {}
    Message message;
};

// Mixes message handling into any QObject-derived class (QObject, QWidget, QDialog...).
template <class Base>
class MessageReceiver : public Base, public MessageHandler {
public:
    using Base::Base;

protected:
    bool event(QEvent* e) override {
        if (e->type() == messageEventType()) {
            onMessage(static_cast<MessageEvent*>(e)->message);
            return true;
        }
        return Base::event(e);
    }
};

using MessageObject = MessageReceiver<QObject>;

// Queues a message for the target's thread. Thread-safe. When the target is null the payload
// is dropped at once; when the target dies before delivery Qt deletes the event and the payload.
bool postMessage(QObject* target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                 std::unique_ptr<MessagePayload> object = nullptr);

// Delivers at once on the caller's thread and returns the handler's result (0 when the target
// handles no messages). Only for a target that lives in the calling thread.
intptr_t sendMessage(QObject* target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                     std::unique_ptr<MessagePayload> object = nullptr);

} // namespace platform
