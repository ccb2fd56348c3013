// What the direct-transfer threads get of the application: one context record built here.

#include "app/app.h"
#include "chat/received_files.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "session/message.h"
#include "transfer/transfer_context.h"
#include "transport/qn_socket.h"

#include <QFileInfo>
#include <mutex>

// The server's address as the session window resolved it, for threads that cannot ask it.
struct TransferServerCell {
    std::mutex lock;
    TransferServerAddress address;
};

namespace {

// Keys of the program's "setting.ini" ([Setting]); empty values skip the stage they serve.
const QString kRendezvousHostKey = QStringLiteral("RendezvousHost");
const QString kPublicAddressPageKey = QStringLiteral("PublicAddressPage");

QString settingValue(const QString& key) {
    QStringList lines;
    CQNUtility::LoadIniLines(CQNUtility::GetSettingIniPath(), lines);
    return CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), key, QString()).trimmed();
}

} // namespace

void CvantrelProApp::PublishTransferServer(const QHostAddress& host, uint16_t port) {
    if (!m_transferServer)
        m_transferServer = std::make_shared<TransferServerCell>();
    std::lock_guard lock(m_transferServer->lock);
    m_transferServer->address = TransferServerAddress{host, port};
}

TransferContext CvantrelProApp::MakeTransferContext() {
    // Until the session hands its server over, the socket's own server stands.
    if (!m_transferServer) {
        const ServerEndpoint server = m_socket.GetServer();
        PublishTransferServer(server.address, server.port);
    }
    TransferContext c;
    c.registry = &m_threadControl;
    c.traffic = &m_traffic;
    c.clientPortBase = m_setup.m_clientPortBase;
    c.ownUid = [this] { return m_clientInfo.GetUid(); };
    c.relayLimitKb = [this] { return m_clientInfo.GetLimit(); };
    c.server = [cell = m_transferServer] {
        std::lock_guard lock(cell->lock);
        return cell->address;
    };
    c.localIp = [] { return CQNUtility::GetLocalIpList(1); };
    c.localIpList = [] { return CQNUtility::GetLocalIpList(0); };
    c.publicIpFromPage = [page = settingValue(kPublicAddressPageKey)] { return CQNUtility::LookupIpCity(page); };
    c.rendezvousHost = settingValue(kRendezvousHostKey);
    c.sessionWindow = [this]() -> QObject* { return m_session; };
    // Received chat pictures lie where the conversations show them from.
    const QString base = m_setup.m_historyFolder.isEmpty() ? CQNUtility::WithSlash(m_dataFolder)
                                                           : CQNUtility::WithSlash(m_setup.m_historyFolder);
    c.imageFolder = [base](int32_t sender) {
        return base + QStringLiteral("users/") + QString::number(sender) + QStringLiteral("/images/");
    };
    // Beside the user's database: it belongs to the user and goes where the history goes.
    const QString journalFolder = QFileInfo(GetUserDatabasePath(0)).absolutePath();
    c.receiveJournal = [journalFolder](int32_t uid) {
        return journalFolder + QStringLiteral("/vantrelPro%1.receiving").arg(uid);
    };
    // The settings' folders as they are now (the thread must not read the settings), and those the
    // person picks in a save dialog, which the list keeps under its own lock.
    c.receiveFolders = [settingFolders = ReceivedFiles::SettingFolders(*this, m_settings)] {
        return ReceivedFiles::Folders(settingFolders);
    };
    c.log = m_log.get();
    return c;
}
