#pragma once

// The corner pop-ups that announce events (CFloatWnd2) and the floating unread-count window
// (CFloatWnd), as far as the session drives them. Pop-ups never take the focus.

#include "chat/struct_msg.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <cstdint>

class CUserRecord;

class CFloatWnd2 : public QWidget {
public:
    // Types the session window makes.
    enum { TypeHundred = 100, TypeSummary = 101, TypeReminders = 106, TypeSender = 107, TypeGroups = 108 };
    static constexpr int kWidth = 280;

    // The owner record is only read here: a later unit information or login frees the records,
    // so the pop-up keeps the sender's uid and looks the record up when it needs it.
    CFloatWnd2(int type, CUserRecord* owner, QWidget* parent = nullptr);

    int m_type;
    bool m_showing = false;
    // Type 107: the sender (from the owner record, or set by the session window).
    int32_t m_senderUid = 0;
    int m_shake = 0;
    int m_itemCount = 0;
    bool m_placed = false;
    QList<STRUCT_MSG> m_events;

    // The sender's record as the directory holds it now; null for other types, or when the
    // sender has no record (any more).
    CUserRecord* GetOwner() const;
    void AddEvent(const STRUCT_MSG& event) { m_events.append(event); }
    // Shows n items; 0 or less closes the pop-up.
    virtual void SetItemCount(int n);
    // Puts the pop-up at a place on the screen and shows it.
    virtual void Place(int x, int y, int width, int height);

    // In the application's reminder stack: the place on screen (0 the newest, at the top right),
    // whether it holds a place, and whether it waits for one.
    int m_slot = 0;
    bool m_shown = false;
    bool m_waiting = false;
    // The place of a slot: the right edge of the screen, one pop-up height per slot from the top.
    QRect SlotRect(int height) const;
    // Shows the pop-up (without taking the focus) and brings it to its slot's place.
    virtual void BeginShow();
    // Moves it to its slot's place after the stack changed; Relayout does the same after a
    // pop-up left the stack.
    virtual void BeginResize();
    virtual void Relayout();
    // How long a pop-up takes to slide to its place; 0 moves it at once.
    int m_slideMs = 200;

private:
    void MoveToSlot();
    QPointer<class QPropertyAnimation> m_slide;
};

class CFloatWnd : public QWidget {
public:
    explicit CFloatWnd(QWidget* parent = nullptr);

    // Shows the unread count and flashes while it is positive.
    virtual void SetMessageCount(int n);
    int GetMessageCount() const { return m_count; }
    bool IsFlashing() const { return m_count > 0; }

private:
    int m_count = 0;
};
