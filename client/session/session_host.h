#pragma once

// What the session asks of the program around it: the main window, the program-wide flags and
// the workers the session hands the server to. The application implements it; tests give a small
// fake. The session is made with the signed-in user's record, the log, the session socket and the
// user's database (SessionServices) and the directory (DirectoryModel); the notices have an
// interface of their own (SessionNoticeHost).

#include <QString>
#include <cstdint>

class CClientSwitchThread;
class CMessage;
class MainWindowLink;
class QHostAddress;
class QWidget;
struct Datagram;

class SessionHost {
public:
    virtual ~SessionHost() = default;

    // The settings dialog run from the login panel, before anyone signed in; 1 when confirmed.
    virtual int RunSetupDialogBeforeLogin(QWidget* parent) = 0;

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

    // Stores the recent contacts.
    virtual void UpdateActiveUsers() = 0;
    // With a trailing "/"; where everything the client writes goes.
    virtual QString DataFolder() const = 0;
};
