#pragma once

// The main window's upload worker for the files the file-manager extension hands over: one file
// after the other to the user's file folder on the OA web server, then one text for the files
// that went and one for those that did not, reported to the owner window by WM_UPLOAD_DONE.
//
// The worker runs on its own thread; the owner keeps adding lists while a batch runs. The pending
// text is shared under one lock, and the batch decides under that same lock that it is over, so
// a list either joins the running batch or is refused (AddFiles false) and goes to a new worker.

#include "platform/messages.h"
#include "app/copy_data.h"
#include "core/oa_server_source.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

inline constexpr uint32_t WM_UPLOAD_QUIT = 32887;

// What WM_UPLOAD_DONE carries to the owner (lParam is the worker's serial): the texts of the two
// boxes, each empty when there is nothing to tell.
struct UploadDoneReport {
    QString successText;
    QString failureText;
};

// The names of a batch's files as the boxes list them: the text after the path's last separator,
// each followed by the full-width comma (a path without a separator is not named).
QString UploadedFileName(const QString& path);
// The "|"-terminated paths of a list; empty segments and text after the last "|" are dropped.
QStringList SplitUploadList(const QString& list);

class CUploadThread : public platform::MessageObject {
public:
    // The pending text and the end-of-batch decision, shared with the link that adds lists.
    struct Shared {
        std::mutex lock;
        QString pending;
        bool finished = false;
        std::atomic<bool> cancel{false};
        // Tests stop the worker here ("before the end check", "after the end decision"), on its
        // own thread and outside the lock, to hand over a list exactly as the batch ends.
        std::function<void(const char* point)> endHook;
    };
    // True when another process holds a write lock on the file: it is then read from a copy.
    using LockCheck = std::function<bool(const QString& path)>;
    static bool HeldByAnotherProcess(const QString& path);

    // utf8: whether the OA server exchanges UTF-8 texts (else GB18030), for the form and the reply.
    CUploadThread(QString uploadUrl, bool utf8, QString dataFolder, std::shared_ptr<Shared> shared, uint64_t serial);
    ~CUploadThread() override;

    // Moves the object onto its own thread and starts it; the object deletes itself and its
    // thread once the thread ends.
    bool Start();
    QThread* Thread() const { return m_thread; }
    void SetOwner(QObject* owner) { m_owner = owner; }
    void SetLockCheck(LockCheck check) { m_lockCheck = std::move(check); }

    // One file; true when the server's reply to it holds "+OK". That reply is kept; a failure's
    // reason, for the user, goes to reason.
    bool UploadFile(const QString& path, QString* reason = nullptr);
    QString Reply() const { return m_reply; }

    // The form around the file's bytes (CR LF line ends), as the OA server's folder upload reads it.
    // A quote, CR or LF in the path goes as %22, %0D, %0A, as browsers send them: raw they would
    // end the form's header line.
    static QString BuildFormHead(const QString& sentPath);
    static QString BuildFormTail();

protected:
    intptr_t onMessage(platform::Message& message) override;

private:
    void OnUploadStart();
    void OnQuit();

    QString m_uploadUrl;
    bool m_utf8;
    QString m_dataFolder;
    std::shared_ptr<Shared> m_shared;
    uint64_t m_serial;
    QPointer<QObject> m_owner;
    QString m_reply;
    QThread* m_thread = nullptr;
    LockCheck m_lockCheck = HeldByAnotherProcess;
};

// The protocol's link to one CUploadThread.
class UploadThreadWorkerLink final : public UploadThreadLink {
public:
    // To the OA server as it was when the extension's files came.
    UploadThreadWorkerLink(const OaServerAddress& oaServer, const QString& dataFolder);
    ~UploadThreadWorkerLink() override;

    void SetOwner(QObject* owner) override;
    // Before Resume only.
    void SetLockCheck(CUploadThread::LockCheck check);
    void SetEndHook(std::function<void(const char* point)> hook) { m_shared->endHook = std::move(hook); }
    bool AddFiles(const QString& list) override;
    void Resume() override;
    void PostThreadMessage(uint32_t msg) override;
    uint64_t Serial() const override { return m_serial; }
    void Shutdown(int waitMs) override;

    // The address every file goes to.
    static QString UploadUrl(const QString& oaServerUrl);

private:
    std::shared_ptr<CUploadThread::Shared> m_shared = std::make_shared<CUploadThread::Shared>();
    uint64_t m_serial;
    // Until Resume the link owns the worker; afterwards the worker's thread does.
    CUploadThread* m_unstarted = nullptr;
    // Untyped: the worker deletes itself on its own thread, and reading a typed pointer here while
    // it is being destroyed would cast an object that is no longer a CUploadThread.
    QPointer<QObject> m_worker;
    QPointer<QThread> m_thread;
};
