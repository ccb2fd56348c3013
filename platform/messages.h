#pragma once

// Numbered messages between objects and threads: a message number with two integer
// parameters and an optional object whose ownership travels with the message.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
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

// Keeps a receiver in the list of live targets from its construction until its destruction
// begins; a post finds its target in that list under the same lock, so a target destroyed on its
// own thread is never posted to from another.
class LiveTarget {
public:
    explicit LiveTarget(const QObject* target);
    ~LiveTarget();
    LiveTarget(const LiveTarget&) = delete;
    LiveTarget& operator=(const LiveTarget&) = delete;

private:
    const QObject* m_target;
};

// Mixes message handling into any QObject-derived class (QObject, QWidget, QDialog...).
template <class Base>
class MessageReceiver : public Base, public MessageHandler {
public:
    using Base::Base;

private:
    // Registered once the base exists; dropped before the base's destruction starts.
    LiveTarget m_liveTarget{static_cast<const QObject*>(this)};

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

// Queues a message for the target's thread. Thread-safe. Only a live MessageReceiver takes
// messages: when the target is null, already destroyed or handles no messages, the payload is
// deleted at once and the result is false; when the target dies before delivery Qt deletes the
// event and the payload.
bool postMessage(QObject* target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                 std::unique_ptr<MessagePayload> object = nullptr);
// For a target that lives on another thread and may go at any time: the guard also tells a new
// object at the address of a destroyed one from the one it was taken for.
bool postMessage(const QPointer<QObject>& target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                 std::unique_ptr<MessagePayload> object = nullptr);

// Delivers at once on the caller's thread and returns the handler's result (0 when the target
// handles no messages). Only for a target that lives in the calling thread.
intptr_t sendMessage(QObject* target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                     std::unique_ptr<MessagePayload> object = nullptr);

// Numbers of messages known by name, one table per process so that every module that asks for a
// name gets the same number: the first request for a name takes the next free number from 0xC000
// on, later requests get that number again. "TaskbarCreated" always holds 0xC000, the number the
// tray's WM_TASKBAR_CREATED carries, so no other name can take it. Names are compared exactly.
// Thread-safe. 0 for an empty name or when all numbers up to 0xFFFF are taken.
uint32_t registerMessageName(const QString& name);

} // namespace platform
