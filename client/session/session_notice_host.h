#pragma once

// What the session asks of the program for the notices it shows: the queues themselves are the
// notice centre the session is made with; the pop-ups, the floating window and the tray are the
// program's.

class CFloatWnd;
class CFloatWnd2;
class CUserRecord;

class SessionNoticeHost {
public:
    virtual ~SessionNoticeHost() = default;

    // Makes a pop-up the program owns.
    virtual CFloatWnd2* NewPopup(int type, CUserRecord* owner) = 0;
    // The floating window counting unread messages; null when there is none.
    virtual CFloatWnd* FloatWnd() const = 0;
    virtual void RefreshTrayTip() = 0;
};
