/*
 * Turns text messages arriving on a local endpoint into either a reply about the signed-in user or
 * work for an upload thread. StartListening opens the endpoint and routes its messages to
 * OnCopyData, which picks the branch by the number before the first "_". Path lists reach
 * QueueUpload, which extends the running thread's list or starts a new thread; OnUploadDone lets
 * go of that thread once its report comes. One thread link is held at a time, and Stop drops both
 * it and the endpoint.
 */
#include "app/copy_data.h"

#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/text_conversions.h"
#include "platform/local_endpoint.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The reply carries this in dwData; the extension tells it from its own messages by it.
constexpr uint32_t kQueryReplyData = 2;
constexpr int kAvatarNameLength = 512;
constexpr int kAvatarThumbSide = 34;
constexpr int kShutdownWaitMs = 5000;

} // namespace

CopyDataProtocol::CopyDataProtocol(CopyDataHost* host) : m_host(host) {}

CopyDataProtocol::~CopyDataProtocol() {
    Stop();
}

// The endpoint goes first, so no message can queue a new upload while the thread shuts down. Both
// pointers are reset, so a second call, such as the destructor's after an explicit one, does
// nothing.
void CopyDataProtocol::Stop() {
    if (m_endpoint) {
        m_endpoint->Close();
        m_endpoint.reset();
    }
    if (m_uploadThread) {
        m_uploadThread->Shutdown(kShutdownWaitMs);
        m_uploadThread.reset();
    }
}

bool CopyDataProtocol::StartListening(const QString& title, const QString& endpointFolder) {
    CopyDataOptions options;
    options.endpointFolder = endpointFolder;
    return StartListening(title, options);
}

bool CopyDataProtocol::StartListening(const QString& title, const CopyDataOptions& options) {
    m_endpoint = std::make_unique<platform::LocalEndpointServer>(
        [this](uint32_t, const QString& text) { return uint32_t(OnCopyData(text)); });
    if (options.peerUid)
        m_endpoint->SetPeerUid(options.peerUid);
    if (m_endpoint->Listen(title, options.endpointFolder))
        return true;
    // Dropping the endpoint that failed to listen makes EndpointPath give an empty string.
    m_endpoint.reset();
    return false;
}

QString CopyDataProtocol::EndpointPath() const {
    return m_endpoint ? m_endpoint->SocketPath() : QString();
}

int CopyDataProtocol::OnCopyData(const QString& text) {
    // Only the first "_" splits, so titles and paths may hold more: "1_/a_b|" gives kind 1 and the
    // list "/a_b|".
    const qsizetype at = text.indexOf(QLatin1Char('_'));
    if (at < 0)
        return 0;
    const int kind = StringToInt(text.left(at));
    const QString rest = text.mid(at + 1);
    if (kind == 0) {
        const int uid = m_host->ViewingUserId();
        // Name and path go in through one two-argument arg call, so a "%4" inside a name is not
        // replaced by the path. User 7, online, named Li and without an avatar gives "7_1_Li_".
        const QString reply = QStringLiteral("%1_%2_%3_%4")
                                  .arg(uid)
                                  .arg(m_host->ViewingUserOnline())
                                  .arg(m_host->ViewingUserName(), GetAvatarBitmapPath(uid));
        m_host->SendCopyData(rest, kQueryReplyData, reply);
    } else if (kind == 1) {
        QueueUpload(rest);
    }
    return 0;
}

void CopyDataProtocol::QueueUpload(const QString& list) {
    if (m_uploadThread) {
        if (m_uploadThread->AddFiles(list))
            return;
        // The batch ended just before this list came: the list starts a thread of its own.
        m_uploadThread->PostThreadMessage(WM_THREAD_STOP);
        m_uploadThread.reset();
    }
    std::unique_ptr<UploadThreadLink> thread = m_host->CreateUploadThread();
    if (!thread)
        return;
    // Owner and list are set before Resume: the worker takes no owner afterwards, and one started
    // with an empty list would end its batch at once.
    thread->SetOwner(m_host->UploadOwner());
    thread->AddFiles(list);
    thread->Resume();
    thread->PostThreadMessage(WM_UPLOAD_START);
    m_uploadThread = std::move(thread);
}

int CopyDataProtocol::OnUploadDone(uint64_t serial) {
    // Serial 0 matches whichever thread is current.
    if (m_uploadThread && (serial == 0 || serial == m_uploadThread->Serial())) {
        m_uploadThread->PostThreadMessage(WM_THREAD_STOP);
        m_uploadThread.reset();
    }
    return 1;
}

QString CopyDataProtocol::GetAvatarBitmapPath(int uid) const {
    QString folder = m_host->DataFolder() + QStringLiteral("Cache/");
    QDir().mkpath(folder);
    folder += QString::number(uid) + QLatin1Char('/');
    QDir().mkpath(folder);
    QStringList lines;
    CQNUtility::LoadIniLines(folder + QStringLiteral("setting.ini"), lines);
    const QString name = CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Avatar"), QString(),
                                                  kAvatarNameLength);
    if (name.isEmpty() || !QFileInfo::exists(folder + name))
        return QString();
    QString thumb;
    CQNUtility::CreateThumbnail(folder + name, QStringLiteral(".bmp"), thumb, kAvatarThumbSide, kAvatarThumbSide);
    if (!thumb.isEmpty() && QFileInfo::exists(thumb))
        return thumb;
    return QString();
}

// True means an endpoint with that title was found; the outcome of the post is not reported.
bool SendCopyDataToEndpoint(const QString& title, uint32_t dwData, const QString& text, const QString& endpointFolder) {
    const QString endpoint = platform::FindLocalEndpoint(title, endpointFolder);
    if (endpoint.isEmpty())
        return false;
    platform::PostLocalFrame(endpoint, dwData, text);
    return true;
}
