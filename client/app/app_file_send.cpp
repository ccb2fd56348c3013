// The file-send thread as the application runs it: what it gets of the client, the session's
// admission of its peers, and its start and stop among the worker threads.

#include "app/app.h"

#include "transfer/file_send_thread.h"
#include "transport/qn_socket.h"

bool CvantrelProApp::StartFileSendThread() {
    if (m_fileSendThread)
        return false;
    auto thread = std::make_shared<CClientFileSendThread>(MakeTransferContext());
    if (!thread->Start())
        return false;

    // The session hands the thread what the peers of our transfers sent to the session socket;
    // once chained, the rule asks whichever thread runs (none after the stop).
    if (!m_fileSendRuleChained) {
        m_fileSendRuleChained = true;
        std::function<bool(const Datagram&)> previous = m_sessionPeerRule;
        m_sessionPeerRule = [this, previous](const Datagram& d) {
            if (previous && previous(d))
                return true;
            const auto running = m_fileSendThread;
            return running && SendSideAdmits(*running, d) && running->TakePeerDatagram(d);
        };
    }
    m_fileSendThread = thread;
    m_pSendThread = thread.get();
    return true;
}

void CvantrelProApp::StopFileSendThread() {
    if (!m_fileSendThread)
        return;
    m_pSendThread = nullptr;
    std::shared_ptr<CClientFileSendThread> thread = std::move(m_fileSendThread);
    thread->Stop();
}
