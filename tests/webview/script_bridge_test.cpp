// Which origins the script bridge of a view made with the application's context serves: the OA
// server of the live settings, with its scheme, host and port, and our own res pages.

#include "app/app.h"
#include "webview/script_bridge.h"
#include "support/temp_program_folder.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(ScriptBridgeOrigin, FollowsTheOaServerOfTheLiveSettings) {
    testsupport::TempProgramFolder folder;
    auto app = std::make_unique<CvantrelProApp>();
    app->m_setup.m_oaServer = QStringLiteral("https://oa.example.org/");
    const ScriptBridge bridge(app->Views());

    struct Row {
        const char* origin;
        bool allowed;
    };
    for (const Row& row : {Row{"https://oa.example.org", true}, Row{"https://oa.example.org:443", true},
                           Row{"http://oa.example.org", false}, Row{"https://oa.example.org:8443", false},
                           Row{"https://evil.example.org", false}, Row{"res://anything/737", true}}) {
        SCOPED_TRACE(row.origin);
        EXPECT_EQ(bridge.IsAllowedOrigin(QUrl(QString::fromLatin1(row.origin))), row.allowed);
    }

    // The backup server, once chosen, is the one served.
    app->m_setup.m_oaServerBackup = QStringLiteral("http://10.0.0.9:8080");
    app->m_setup.m_useBackup = 1;
    EXPECT_TRUE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("http://10.0.0.9:8080"))));
    EXPECT_FALSE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("https://oa.example.org"))));

    // A server named without a port is served at its scheme's port.
    app->m_setup.m_useBackup = 0;
    app->m_setup.m_oaServer = QStringLiteral("http://h");
    EXPECT_TRUE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("http://h:80"))));
    EXPECT_FALSE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("http://h:8080"))));
}

TEST(ScriptBridgeOrigin, AContextWithoutAServerServesOnlyOurOwnPages) {
    const ScriptBridge bridge(ViewContext({}, OaServerSource::Fixed({})));
    EXPECT_TRUE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("res://anything/737"))));
    EXPECT_FALSE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("http://10.0.0.9:8080"))));
    EXPECT_FALSE(bridge.IsAllowedOrigin(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_TRUE(bridge.ShimSource().contains(QStringLiteral("var allowed = [\"res:\"],")));
}

} // namespace
