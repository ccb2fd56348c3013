#pragma once

// One of two signed-in clients (each in its own process) on a shared messaging server: real chat
// windows, the session at a port of its own, the peer's user record.

#include "chat/conversation_window_factory.h"
#include "conversation_fixture.h"
#include "core/cust_record.h"

#include <gtest/gtest.h>

namespace testsupport {

inline void signInAsPeer(ConversationFixture& f, int ownUid, int peerUid, const QString& peerName, uint16_t serverPort,
                         uint16_t sessionPort) {
    f.app->m_setup.m_curServerPort = serverPort;
    f.session->UseCurrentServer();
    f.app->m_setup.m_showSidebar = 0;
    f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
        *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
        f.app->m_chatShared));
    EXPECT_TRUE(f.app->GetSocket().CreateSessionSocketAt(sessionPort));
    f.app->GetClientData().SetUid(ownUid);
    if (!f.app->GetUsers().FindByUid(peerUid)) {
        auto* peer = new CUserRecord();
        peer->SetUid(peerUid);
        peer->SetName(peerName);
        f.app->GetUsers().Add(peer);
    }
}

} // namespace testsupport
