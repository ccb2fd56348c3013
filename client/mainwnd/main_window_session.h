#pragma once

// What the main window asks of the session window. The session window's own adapter
// implements it; tests record the calls.

#include <QByteArray>
#include <QString>
#include <memory>

class CClientSocket;
class CGroupChat;
class CDlgNote;
class CFloatWnd2;
class CMessage;
class CCustRecord;
class QObject;
struct PageMessageRecord;

class MainWindowSession {
public:
    virtual ~MainWindowSession() = default;

    virtual void StartLogin() = 0;
    virtual void OnGroupChatClosed(CGroupChat* chat) = 0;
    virtual void TouchRecentContact(int uid) = 0;
    // True when a waiting message was opened.
    virtual bool OpenNextPendingMessage() = 0;
    // The OA panel's page signed in anew: it is told again of every conversation still waiting.
    virtual void RemindStillUnread() = 0;
    // The reminder pop-ups' clicks: the next waiting discussion, notice, group and chat.
    virtual void OpenNextPendingDiscussion(CFloatWnd2* popup) = 0;
    virtual void OpenNextPendingNotice(CFloatWnd2* popup) = 0;
    virtual void OpenNextPendingGroup(CFloatWnd2* popup) = 0;
    virtual void OpenNextPendingChat(CFloatWnd2* popup) = 0;
    virtual void OpenConversation(CCustRecord* record) = 0;
    virtual void CreateChatWindow(int uid, const QString& name) = 0;
    virtual void CreateGroupChatWindow(int id, const QString& name) = 0;
    virtual void OpenChatByUid(int uid) = 0;
    virtual void OnNoteClosed(CDlgNote* note) = 0;
    virtual void CreateNoteWindow() = 0;
    virtual void ShowReminder() = 0;
    // Ends every call and closes the conversation windows.
    virtual void HangUpAllCalls() = 0;
    // The screenshot tool.
    virtual void StartScreenCapture() = 0;
    // Sends one packet to the server through the session socket.
    virtual void SendToServer(const QByteArray& bytes) = 0;
    // Where the main window passes messages on (the language change).
    virtual QObject* Target() = 0;
    // Frees the hidden chat windows kept for reuse (the memory check).
    virtual void DestroyHiddenChats() {}
    // A one-to-one message the OA web page handed over (its voice, picture and file markers).
    virtual void OnPageMessage(int uid, PageMessageRecord* record) = 0;
    // A message the user sent to uid from the OA web page: kept in the local history only.
    virtual void StorePageSentMessage(int uid, const PageMessageRecord* record) = 0;
};

// The session window behind the interface; what goes to the server goes out on `socket`.
std::unique_ptr<MainWindowSession> MakeSessionLink(CMessage* session, CClientSocket& socket);
