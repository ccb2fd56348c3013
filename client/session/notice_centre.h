#pragma once

// The notices of the signed-in user: the queued conversation events and the summary and group
// pop-ups' copies of them, the recent contacts, the chat messages waiting for the server's
// acknowledgement, and the pop-ups that tell of them. The application holds it for the whole run
// (the queues and pop-ups outlive the session window) and hands it to the session at construction.

#include "chat/chat_queues.h"
#include "core/struct_msg.h"
#include "tools/reminder_stack.h"
#include "transport/socket_communication_array.h"

#include <QList>
#include <QPointer>
#include <functional>

class CFloatWnd2;

class NoticeCentre {
public:
    // remindersSettled: no reminder pop-up keeps the tray and the main panel in their reminder
    // state any more.
    explicit NoticeCentre(std::function<void()> remindersSettled) : m_reminders(std::move(remindersSettled)) {}
    NoticeCentre(const NoticeCentre&) = delete;
    NoticeCentre& operator=(const NoticeCentre&) = delete;

    // Every queued conversation event, oldest first; the summary pop-up's and the group pop-up's
    // copies.
    QList<STRUCT_MSG>& PendingEvents() { return m_pendingEvents; }
    const QList<STRUCT_MSG>& PendingEvents() const { return m_pendingEvents; }
    QList<STRUCT_MSG>& SummaryQueue() { return m_summaryQueue; }
    QList<STRUCT_MSG>& GroupPopupQueue() { return m_groupPopupQueue; }
    // The users met lately, the latest last.
    QList<int>& RecentContacts() { return m_recentContacts; }
    const QList<int>& RecentContacts() const { return m_recentContacts; }
    // The chat messages waiting for the server's acknowledgement.
    CSocketCommunicationArray& ResendQueue() { return m_resendQueue; }
    // What the conversation windows share of these: the queued events and the resend queue.
    ChatQueues WindowQueues() { return {m_pendingEvents, m_resendQueue, m_storedTexts}; }
    // Reads back a queued range of texts kept in the history; set by the session window.
    ChatQueues::StoredTexts& StoredTexts() { return m_storedTexts; }

    // The group and discussion notices waiting in the tray.
    void RemoveQueuedGroupNotices(int groupId) { removeKind(STRUCT_MSG::KindGroupText, groupId); }
    bool HasQueuedGroupNotice() const { return hasKind(STRUCT_MSG::KindGroupText); }
    void RemoveQueuedDiscussNotices(int groupId) { removeKind(STRUCT_MSG::KindDiscussText, groupId); }
    bool HasQueuedDiscussNotice() const { return hasKind(STRUCT_MSG::KindDiscussText); }

    // The pop-ups, null until made (the program owns them; these only point at them).
    QPointer<CFloatWnd2>& SummaryPopup() { return m_summaryPopup; }
    QPointer<CFloatWnd2>& GroupPopup() { return m_groupPopup; }
    QPointer<CFloatWnd2>& ReminderPopup() { return m_reminderPopup; }
    QPointer<CFloatWnd2>& Popup100() { return m_popup100; }
    // The reminder pop-ups' places, and those that left the stack for reuse.
    ReminderStack& Reminders() { return m_reminders; }
    const ReminderStack& Reminders() const { return m_reminders; }

private:
    void removeKind(int kind, int peer);
    bool hasKind(int kind) const;

    QList<STRUCT_MSG> m_pendingEvents;
    QList<STRUCT_MSG> m_summaryQueue;
    QList<STRUCT_MSG> m_groupPopupQueue;
    QList<int> m_recentContacts;
    CSocketCommunicationArray m_resendQueue;
    ChatQueues::StoredTexts m_storedTexts;
    QPointer<CFloatWnd2> m_summaryPopup;
    QPointer<CFloatWnd2> m_groupPopup;
    QPointer<CFloatWnd2> m_reminderPopup;
    QPointer<CFloatWnd2> m_popup100;
    ReminderStack m_reminders;
};
