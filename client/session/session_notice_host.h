#pragma once

// What the session asks of the program for the messages it queues and the pop-ups that tell of
// them: the queues live beyond the session window, the pop-ups are owned by the program.

#include <QList>
#include <QPointer>

class CFloatWnd;
class CFloatWnd2;
class CSocketCommunicationArray;
class CUserRecord;
struct STRUCT_MSG;

class SessionNoticeHost {
public:
    virtual ~SessionNoticeHost() = default;

    // Every queued conversation event, oldest first; the summary pop-up's and the group pop-up's
    // copies.
    virtual QList<STRUCT_MSG>& PendingEvents() = 0;
    virtual QList<STRUCT_MSG>& SummaryQueue() = 0;
    virtual QList<STRUCT_MSG>& GroupPopupQueue() = 0;
    virtual QList<int>& RecentContacts() = 0;
    // The chat messages waiting for the server's acknowledgement.
    virtual CSocketCommunicationArray& ResendQueue() = 0;

    // The pop-ups, null until made; NewPopup makes one the program owns.
    virtual QPointer<CFloatWnd2>& SummaryPopup() = 0;
    virtual QPointer<CFloatWnd2>& GroupPopup() = 0;
    virtual QPointer<CFloatWnd2>& ReminderPopup() = 0;
    virtual QPointer<CFloatWnd2>& Popup100() = 0;
    virtual CFloatWnd2* NewPopup(int type, CUserRecord* owner) = 0;
    // The open reminder pop-ups in order of arrival, and those that left the stack for reuse.
    virtual QList<QPointer<CFloatWnd2>>& ReminderStack() = 0;
    virtual QList<QPointer<CFloatWnd2>>& ClosedReminders() = 0;
    // The floating window counting unread messages; null when there is none.
    virtual CFloatWnd* FloatWnd() const = 0;
    virtual void RefreshTrayTip() = 0;

    // The group and discussion notices waiting in the tray.
    virtual void RemoveQueuedGroupNotices(int groupId) = 0;
    virtual bool HasQueuedGroupNotice() const = 0;
    virtual void RemoveQueuedDiscussNotices(int groupId) = 0;
    virtual bool HasQueuedDiscussNotice() const = 0;
};
