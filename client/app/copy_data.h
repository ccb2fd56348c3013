#pragma once

// The main window's side of the local messages from the file-manager extension: a query for the
// signed-in user ("0_<title of the asking window>") answered to the asker's endpoint, and lists of
// "|"-terminated paths ("1_a|b|") handed to the one upload thread.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include <optional>
#include <sys/types.h>

namespace platform {
class LocalEndpointServer;
}

// Where the endpoint listens (the per-user folder when empty) and how a peer's uid is read
// (SO_PEERCRED when unset).
struct CopyDataOptions {
    QString endpointFolder;
    std::function<std::optional<uid_t>(qintptr socketDescriptor)> peerUid;
    // The program's command line after its name (the process's own when unset).
    std::optional<QString> commandLine;
};

// The main window's text, by which the extension finds a running client.
inline constexpr char16_t kMainWindowText[] = u"聿川OA沃澜";

// Thread messages of the main window's upload worker and its report.
inline constexpr uint32_t WM_UPLOAD_START = 32886;

// The main window's upload worker as the protocol drives it.
class UploadThreadLink {
public:
    virtual ~UploadThreadLink() = default;
    // The window that receives WM_UPLOAD_DONE when the list is done.
    virtual void SetOwner(QObject* owner) = 0;
    // Appends "|"-terminated paths to the pending list; a running thread takes them too. False
    // when the thread has already ended its batch and will not take them.
    virtual bool AddFiles(const QString& list) = 0;
    // Resumes the thread created suspended.
    virtual void Resume() = 0;
    // WM_UPLOAD_START starts it; after WM_THREAD_STOP it ends itself, so dropping this link
    // afterwards must not wait for it.
    virtual void PostThreadMessage(uint32_t msg) = 0;
    // Tells this thread's WM_UPLOAD_DONE from an earlier one's.
    virtual uint64_t Serial() const { return 0; }
    // The program ends: the transfer stops and the thread gets at most waitMs to finish.
    virtual void Shutdown(int waitMs) { (void)waitMs; }
};

// What the protocol needs of the main window and the application.
class CopyDataHost {
public:
    virtual ~CopyDataHost() = default;
    // The signed-in user's directory entry: id and name; and 1 while the client is signed in to
    // the messaging server, else 0 (the extension shows it as the user's online state).
    virtual int ViewingUserId() const = 0;
    virtual int ViewingUserOnline() const = 0;
    virtual QString ViewingUserName() const = 0;
    // The data folder, ending with "/".
    virtual QString DataFolder() const = 0;
    // Sends a reply to the top-level window titled exactly title; false when there is none.
    virtual bool SendCopyData(const QString& title, uint32_t dwData, const QString& text) = 0;
    // A new upload worker, created suspended; null when it cannot be made.
    virtual std::unique_ptr<UploadThreadLink> CreateUploadThread() = 0;
    // The window that owns the upload worker.
    virtual QObject* UploadOwner() = 0;
};

class CopyDataProtocol {
public:
    explicit CopyDataProtocol(CopyDataHost* host);
    ~CopyDataProtocol();
    CopyDataProtocol(const CopyDataProtocol&) = delete;
    CopyDataProtocol& operator=(const CopyDataProtocol&) = delete;

    // Opens this process's local endpoint under title, its messages handled by OnCopyData;
    // false when no endpoint could be made (the client then works without the extension).
    bool StartListening(const QString& title = QString::fromUtf16(kMainWindowText),
                        const QString& endpointFolder = QString());
    bool StartListening(const QString& title, const CopyDataOptions& options);
    // The socket the endpoint listens on, empty when it does not.
    QString EndpointPath() const;

    // The text of one message; 0 when it holds no "_", else the default result (0 too).
    int OnCopyData(const QString& text);
    // Also used for the program's command line once the main page has initialised.
    void QueueUpload(const QString& list);
    // WM_UPLOAD_DONE from the worker: stops it, so the next list starts a new one. A report
    // naming another serial than the current thread's (an earlier thread's) leaves it. Returns 1.
    int OnUploadDone(uint64_t serial = 0);
    // Closes the endpoint and stops a running upload (bounded wait).
    void Stop();
    // The cached avatar's 34 x 34 bitmap copy of that user, or empty.
    QString GetAvatarBitmapPath(int uid) const;

    bool IsUploading() const { return m_uploadThread != nullptr; }

private:
    CopyDataHost* m_host;
    std::unique_ptr<UploadThreadLink> m_uploadThread;
    std::unique_ptr<platform::LocalEndpointServer> m_endpoint;
};

// Sends a reply the way the extension's endpoints expect it: found by title among the local
// endpoints, without blocking the caller; false when no endpoint has that title.
bool SendCopyDataToEndpoint(const QString& title, uint32_t dwData, const QString& text,
                            const QString& endpointFolder = QString());
#include "core/view_messages.h"
