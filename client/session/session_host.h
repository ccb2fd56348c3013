#pragma once

// What the session asks of the program around it: the signed-in user's data and database, the
// session socket, the main window and the workers the session hands the server to.
// The application implements it; tests give a small fake. The session is made with the directory
// (DirectoryModel) and the notices have an interface of their own (SessionNoticeHost).

#include <QString>
#include <cstdint>

class CClientInfo;
class CClientSocket;
class CClientSwitchThread;
class CLogFile;
class CMessage;
class CppSQLite3DB;
class MainWindowLink;
class QHostAddress;
class QWidget;
struct Datagram;

class SessionHost {
public:
    virtual ~SessionHost() = default;

    // The settings dialog run from the login panel, before anyone signed in; 1 when confirmed.
    virtual int RunSetupDialogBeforeLogin(QWidget* parent) = 0;

    // The signed-in user's state, the log and the session socket.
    virtual CClientInfo& GetClientData() = 0;
    virtual CLogFile& GetLog() = 0;
    virtual CClientSocket& GetSocket() = 0;
    // Null while there is no main window.
    virtual MainWindowLink* GetMainWindow() const = 0;
    // The session window others post to; the session registers itself and goes again when it ends.
    virtual CMessage* GetMainDlgMember2() const = 0;
    virtual void SetSessionWindow(CMessage* session) = 0;

    // Where the messaging server is: the transfer threads and the paging thread (null while it
    // does not run) send there from their own sockets.
    virtual void PublishTransferServer(const QHostAddress& host, uint16_t port) = 0;
    virtual CClientSwitchThread* GetSwitchThread() const = 0;
    // Hands a datagram from a host other than the server to the transfer thread whose peer sent
    // it; true when one took it, false (dropped) when none did or no transfer runs.
    virtual bool HandToPeerTransfer(const Datagram& d) = 0;

    // Program-wide flags the session keeps: signed in to the messaging server, the once-per-run
    // keyring notice (true only the first time it is taken), and the early-event window that
    // gathers the events arriving right after start-up (open until the session closes it, ten
    // seconds after its start; never opened again).
    virtual bool IsImSignedIn() const = 0;
    virtual void SetImSignedIn(int online) = 0;
    virtual bool TakeKeyringWarning() = 0;
    virtual bool IsEarlyEventWindowOpen() const = 0;
    virtual void CloseEarlyEventWindow() = 0;
    virtual int64_t GetEarlyEventStart() const = 0;

    // The user's database: opened once signed in; statements find every history row added.
    // After ReopenDatabaseOnNextUse the next GetDatabase opens the file again.
    virtual void OpenUserDatabase() = 0;
    virtual void ReopenDatabaseOnNextUse() = 0;
    virtual CppSQLite3DB& GetDatabase() = 0;
    // submit: 1 sent, 0 received.
    virtual void AddHistory(int uid, int submit, const QString& time, const QString& html) = 0;
    // Stores the recent contacts.
    virtual void UpdateActiveUsers() = 0;
    // With a trailing "/"; where everything the client writes goes.
    virtual QString DataFolder() const = 0;
};
