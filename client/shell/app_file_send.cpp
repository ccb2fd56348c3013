// The file-send thread as the application runs it: what it gets of the client, the session's
// admission of its peers, and its start and stop among the worker threads.

#include "shell/app.h"

#include "core/log_file.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "session/qn_socket.h"
#include "transfer/file_send_thread.h"

#include <QTimer>
#include <mutex>

namespace {

// Keys of the program's "setting.ini" ([Setting]); empty values skip the stage they serve.
const QString kRendezvousHostKey = QStringLiteral("RendezvousHost");
const QString kPublicAddressPageKey = QStringLiteral("PublicAddressPage");

QString settingValue(const QString& key) {
    QStringList lines;
    CQNUtility::LoadIniLines(CQNUtility::GetSettingIniPath(), lines);
    return CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), key, QString()).trimmed();
}

// Where the server is, copied from the session socket on the UI thread and read by the thread.
struct ServerHolder {
    void Set(const ServerEndpoint& server) {
        std::lock_guard lock(m_lock);
        m_value = TransferServerAddress{server.address, server.port};
    }
    TransferServerAddress Get() const {
        std::lock_guard lock(m_lock);
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    TransferServerAddress m_value;
};

} // namespace

// The running thread with what it reads of the client.
struct FileSendRunner {
    std::shared_ptr<ServerHolder> server = std::make_shared<ServerHolder>();
    std::shared_ptr<CClientFileSendThread> thread;
    // Keeps the server copy current: the session learns the server's address (and changes of it)
    // on the UI thread.
    std::unique_ptr<QTimer> serverWatch;
};

bool CvantrelProApp::StartFileSendThread() {
    if (m_fileSendRunner)
        return false;
    auto runner = std::make_shared<FileSendRunner>();
    runner->server->Set(m_socket.GetServer());
    CQNUtility::SetIpCityUrl(settingValue(kPublicAddressPageKey));

    TransferContext context;
    context.registry = &m_threadControl;
    context.clientPortBase = m_setup.m_clientPortBase;
    CClientInfo* client = &m_clientInfo;
    context.ownUid = [client] { return client->GetUid(); };
    context.relayLimitKb = [client] { return client->GetLimit(); };
    context.server = [server = runner->server] { return server->Get(); };
    context.localIp = [] { return CQNUtility::GetLocalIpList(1); };
    context.localIpList = [] { return CQNUtility::GetLocalIpList(0); };
    context.publicIpFromPage = [] { return CQNUtility::LookupIpCity(); };
    context.rendezvousHost = settingValue(kRendezvousHostKey);
    context.log = m_log.get();

    runner->thread = std::make_shared<CClientFileSendThread>(context);
    if (!runner->thread->Start())
        return false;
    runner->serverWatch = std::make_unique<QTimer>();
    runner->serverWatch->setInterval(1000);
    QObject::connect(runner->serverWatch.get(), &QTimer::timeout,
                     [this, server = runner->server] { server->Set(m_socket.GetServer()); });
    runner->serverWatch->start();

    // The session admits the peers of our transfers; once chained, the rule asks whichever
    // thread runs (none after the stop).
    if (!m_fileSendRuleChained) {
        m_fileSendRuleChained = true;
        std::function<bool(const Datagram&)> previous = m_sessionPeerRule;
        m_sessionPeerRule = [this, previous](const Datagram& d) {
            if (previous && previous(d))
                return true;
            const auto thread = m_fileSendRunner ? m_fileSendRunner->thread : nullptr;
            return thread && SendSideAdmits(*thread, d);
        };
    }
    m_fileSendRunner = runner;
    m_pSendThread = runner->thread.get();
    return true;
}

void CvantrelProApp::StopFileSendThread() {
    if (!m_fileSendRunner)
        return;
    m_pSendThread = nullptr;
    std::shared_ptr<FileSendRunner> runner = std::move(m_fileSendRunner);
    runner->serverWatch.reset();
    runner->thread->Stop();
}
