// The file-receive thread of the application: started with the other workers, its peers admitted
// by the session socket while it runs.

#include "app/app.h"

#include "transfer/file_recv_thread.h"
#include "transfer/transfer_context.h"

bool CvantrelProApp::StartRecvThread() {
    if (m_recvThread)
        return false;
    auto thread = std::make_shared<CClientFileRecvThread>(MakeTransferContext());
    if (!thread->Start())
        return false;
    m_recvThread = thread;
    m_pRecvThread = thread.get();
    // Chained once: the rule asks whichever thread runs at the time.
    if (!m_recvPeerRuleChained) {
        m_recvPeerRuleChained = true;
        m_sessionPeerRule =
            RecvThreadPeerRule([this]() -> CClientFileRecvThread* { return m_recvThread.get(); }, m_sessionPeerRule);
    }
    return true;
}

void CvantrelProApp::StopRecvThread() {
    if (!m_recvThread)
        return;
    m_pRecvThread = nullptr;
    m_recvThread->Stop();
    m_recvThread.reset();
}
