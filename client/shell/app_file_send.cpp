// The file-send thread as the application runs it: what it gets of the client, the session's
// admission of its peers, and its start and stop among the worker threads.

#include "shell/app.h"

#include "session/qn_socket.h"
#include "transfer/file_send_thread.h"

// The running thread with what it reads of the client.
struct FileSendRunner {
    std::shared_ptr<CClientFileSendThread> thread;
};

bool CvantrelProApp::StartFileSendThread() {
    if (m_fileSendRunner)
        return false;
    auto runner = std::make_shared<FileSendRunner>();
    runner->thread = std::make_shared<CClientFileSendThread>(MakeTransferContext());
    if (!runner->thread->Start())
        return false;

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
    runner->thread->Stop();
}
