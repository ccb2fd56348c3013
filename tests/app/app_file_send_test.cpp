// The file-send thread as the application runs it: its place among the worker threads, the
// pointer the chat windows use, and the session's admission of its peers.

#include "app/app.h"
#include "app/frame_dlg.h"
#include "platform/keyring.h"
#include "protocol/pack_file.h"
#include "protocol/pack_types.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "transfer/file_transfer_threads.h"
#include "transport/qn_socket.h"

#include <QHostAddress>
#include <gtest/gtest.h>
#include <memory>

using testsupport::TempProgramFolder;

namespace {

Datagram chunkRequest(int32_t from, const QHostAddress& host) {
    CPackFileData request;
    request.SetType(PT_FILE_CHUNK_REQUEST);
    request.SetFromUid(uint32_t(from));
    request.SetToUid(7);
    Datagram d;
    d.data = request.Serialize();
    d.from = host;
    d.fromPort = 4000;
    return d;
}

class AppFileSend : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        CSetupData s;
        s.m_clientPortBase = 21000;
        ASSERT_EQ(s.Save(folder.programFolder() + "VantrelSetupFile.QN"), 1);
        app->m_updateCheck = [](const QString&, double) { return 0; };
    }
    void TearDown() override {
        app.reset();
        platform::setKeyring(nullptr);
    }

    TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
};

TEST_F(AppFileSend, StartsAfterThePagingAndOrganisationThreadsAndIsReachableWhileItRuns) {
    // A rule chained before (a call's peers) keeps admitting what it admitted.
    app->m_sessionPeerRule = [](const Datagram& d) { return d.fromPort == 5555; };
    ASSERT_TRUE(app->StartUp({"vantrelPro"}));
    ASSERT_GE(app->GetWorkers().size(), 3u);
    EXPECT_EQ(app->GetWorkers()[0].name, "paging");
    EXPECT_EQ(app->GetWorkers()[1].name, "org");
    EXPECT_EQ(app->GetWorkers()[2].name, "send");
    ASSERT_NE(app->m_pSendThread, nullptr);
    // The thread binds its socket on its own, then says it is ready.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->GetThreadControlData().GetFileSendReady() == 1; }));
    EXPECT_GE(app->GetThreadControlData().GetFileSendPort(), 21003);
    EXPECT_FALSE(app->StartFileSendThread()) << "one at a time";

    // Nobody announced this peer: the session does not take its request.
    Datagram stranger = chunkRequest(9, QHostAddress(QStringLiteral("198.51.100.20")));
    EXPECT_FALSE(app->m_sessionPeerRule(stranger));
    stranger.fromPort = 5555;
    EXPECT_TRUE(app->m_sessionPeerRule(stranger));

    app->ShutDown();
    EXPECT_EQ(app->m_pSendThread, nullptr);
    EXPECT_EQ(app->GetThreadControlData().GetFileSendReady(), 0);
    EXPECT_FALSE(app->m_sessionPeerRule(chunkRequest(9, QHostAddress(QStringLiteral("198.51.100.20")))));
}

} // namespace
