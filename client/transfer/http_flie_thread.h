#pragma once

// One file moved between the client and the OA web server over HTTP: a multipart/form-data POST
// of a local file (chat attachments, offline files, voice messages, group attachments) or the
// download of one file into a local path.
//
// The object is a worker with its own thread: the owner creates it, fills it through the
// setters, calls Start and posts it WM_HTTPFILE_UPLOAD or WM_HTTPFILE_DOWNLOAD; reports come back
// to the notify window as posted messages whose wParam is the owner's slot. WM_THREAD_STOP ends
// the thread, which then deletes the object and itself. Upload may also be called directly on
// the caller's own thread, on an object that was never started.
//
// The owner keeps talking to the object while it transfers: the cancel flag is atomic and the
// texts the thread writes are guarded, and WM_HTTPFILE_DONE carries the reply and the attachment
// id with it, so the owner never waits on the thread nor the thread on the owner.

#include "core/oa_server_source.h"
#include "platform/messages.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QThread;

// Thread messages (wParam and lParam unused). A download carries the OA server as an
// OaServerAddress payload: the owner reads it when it asks, so a changed setting holds from the
// next request.
inline constexpr uint32_t WM_HTTPFILE_UPLOAD = 1340;
inline constexpr uint32_t WM_HTTPFILE_DOWNLOAD = 1341;
// Reports to the notify window; wParam is the slot.
inline constexpr uint32_t WM_HTTPFILE_STARTED = 1342;
// lParam: the whole percentage, posted each time it grows.
inline constexpr uint32_t WM_HTTPFILE_PROGRESS = 1343;
// lParam 1 complete, 0 failed; the message carries a CHttpFileResult (platform::makePayload).
inline constexpr uint32_t WM_HTTPFILE_DONE = 1344;
// A new speed text is ready (GetSpeedText).
inline constexpr uint32_t WM_HTTPFILE_SPEED = 1345;

// What WM_HTTPFILE_DONE hands the owner.
struct CHttpFileResult {
    QString reply;
    int32_t attachmentId = -1;
};

class CHttpFlieThread : public platform::MessageObject {
public:
    // Shared by every multipart upload of the client.
    static inline const QString kBoundary = QStringLiteral("----------------------------------------adf70as00sd0fsf");
    static constexpr qint64 kPieceSize = 65536;
    // The declared length of an upload is a 32-bit number on the servers' side.
    static constexpr qint64 kMaxUploadBytes = 0x7fffffffll;

    CHttpFlieThread();
    ~CHttpFlieThread() override;

    // A new object with its thread, not yet started.
    static CHttpFlieThread* CreateObject() { return new CHttpFlieThread; }
    // Moves the object onto its own thread and starts it (InitInstance runs there). After this
    // the owner only posts messages, sets the cancel flag and reads the getters.
    bool Start();
    // The thread the object runs on once started, null before.
    QThread* Thread() const { return m_thread; }

    // The address to upload to, on the OA server, and whether that server exchanges UTF-8 texts
    // (else GB18030): the form's texts are encoded and its reply read by it.
    void SetUrl(const QString& url, bool utf8);
    void SetDownloadUrl(const QString& url) { m_downloadUrl = url; }
    void SetLocalPath(const QString& path) { m_localPath = path; }
    void SetFileName(const QString& name) { m_fileName = name; }
    void SetOfferText(const QString& text);
    void SetDestUid(int32_t uid) { m_destUid = uid; }
    void SetSlot(int32_t slot) { m_slot = slot; }
    void SetCancel(int32_t cancel) { m_cancel.store(cancel); }
    void SetAttachmentId(int32_t id);
    void SetReject(int32_t reject) { m_reject.store(reject); }
    void SetUploadMode(int32_t mode) { m_uploadMode = mode; }
    void SetDuration(int32_t duration) { m_duration = duration; }
    void SetAttachment(int32_t mark) { m_attachment = mark; }
    void SetTotalSize(int64_t size) { m_totalSize = size; }
    void SetNotifyWindow(QObject* window) { m_notifyWindow = window; }

    QString GetLocalPath() const { return m_localPath; }
    QString GetFileName() const { return m_fileName; }
    QString GetOfferText() const;
    QString GetReply() const;
    QString GetSpeedText() const;
    int32_t GetMode() const { return m_mode.load(); }
    int32_t GetAttachmentId() const;
    int32_t GetUploadMode() const { return m_uploadMode; }
    int32_t IsAttachment() const { return m_attachment; }
    int64_t GetTotalSize() const { return m_totalSize; }
    // Why the last transfer broke off before a reply (connection, file), empty otherwise.
    QString GetErrorText() const;

    // The multipart parts around the file's bytes, every line ending in CR LF.
    QString BuildFormHeader() const;
    QString BuildFormTrailer() const;
    QString BuildContentTypeHeader() const;

    // 1 when the server's reply was read (whatever it says), 0 when the upload ended earlier.
    int Upload();
    // 1 when WM_HTTPFILE_DONE was reported, 0 when the download broke off, was cancelled or was
    // only a refusal. Run on the thread, a break-off is reported as a failed WM_HTTPFILE_DONE.
    // Without a download URL the offline file of the attachment id is fetched (or refused) at
    // the OA server oaServer; a reply that is not the file is read in its texts' encoding.
    int Download(const OaServerAddress& oaServer);

    // Seconds for the speed text; tests give their own clock.
    void SetClock(std::function<qint64()> secondsNow) { m_clock = std::move(secondsNow); }

protected:
    intptr_t onMessage(platform::Message& message) override;

private:
    void InitInstance();
    void OnUpload();
    void OnDownload(const OaServerAddress& oaServer);
    void OnQuit();
    void ReportFailure();
    void UpdateSpeed();
    void Report(uint32_t msg, intptr_t lParam, std::unique_ptr<platform::MessagePayload> object = nullptr);
    void ReportProgress(int64_t done, int& lastPercent);
    void SetError(const QString& text);

    QString m_server;
    uint16_t m_port = 0;
    QString m_objectPath;
    QString m_scheme = QStringLiteral("http");
    bool m_utf8 = false;
    QString m_localPath;
    QString m_fileName;
    int32_t m_destUid = 0;
    int32_t m_slot = 0;
    QPointer<QObject> m_notifyWindow;
    int64_t m_totalSize = 0;
    int64_t m_doneBytes = 0;
    int64_t m_lastReportedBytes = 0;
    std::atomic<int32_t> m_mode{1};
    std::atomic<int32_t> m_cancel{0};
    // Set by the owner while a download may run: refusing stops it.
    std::atomic<int32_t> m_reject{0};
    qint64 m_speedClock = 0;
    int32_t m_uploadMode = 0;
    int32_t m_duration = 0;
    QString m_downloadUrl;
    int32_t m_attachment = 0;

    // The texts and the id that the owner reads while the thread writes them.
    mutable std::mutex m_lock;
    QString m_reply;
    int32_t m_attachmentId = -1;
    QString m_speedText;
    QString m_offerText;
    QString m_errorText;

    std::function<qint64()> m_clock;
    QThread* m_thread = nullptr;
};
