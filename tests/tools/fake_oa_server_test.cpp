// The developer tool fake_oa_server as a developer starts it: it writes its addresses into the
// program folder's settings, serves the demo site, accepts the demo account's messaging login
// and logs a line per request and datagram without the password.

#include "protocol/pack_login.h"
#include "protocol/pack_types.h"
#include "shell/browser_test_util.h"
#include "shell/portal_fixture.h"
#include "shell/setup_data.h"
#include "shell/vantrel_view.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <httplib.h>

using testsupport::waitUntil;

namespace {

QString toolPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/fake_oa_server");
}

TEST(FakeOaServer, SignsTheDemoAccountInAndLogsWithoutThePassword) {
    if (!QFile::exists(toolPath()))
        GTEST_SKIP() << "fake_oa_server is not built";
    testsupport::TempProgramFolder folder;
    const QString log = folder.root() + QStringLiteral("/fake.log");
    QProcess tool;
    tool.setProgram(toolPath());
    tool.setArguments({QStringLiteral("--program-folder"), folder.programFolder(), QStringLiteral("--log"), log});
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(20000));
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += tool.readAllStandardOutput();
            return out.contains("ready");
        },
        30000));
    const QRegularExpression web(QStringLiteral("OA web server: +(http://127\\.0\\.0\\.1:(\\d+))"));
    const QRegularExpression udp(QStringLiteral("messaging server: 127\\.0\\.0\\.1:(\\d+)"));
    const auto webMatch = web.match(QString::fromUtf8(out));
    const auto udpMatch = udp.match(QString::fromUtf8(out));
    ASSERT_TRUE(webMatch.hasMatch()) << out.toStdString();
    ASSERT_TRUE(udpMatch.hasMatch()) << out.toStdString();
    EXPECT_TRUE(out.contains("demo     / demo123"));

    CSetupData setup;
    setup.Load(folder.programFolder() + QStringLiteral("VantrelSetupFile.QN"));
    EXPECT_EQ(setup.m_oaServer, webMatch.captured(1));
    EXPECT_EQ(setup.m_imServer, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(setup.m_serverPort, udpMatch.captured(1).toInt());

    httplib::Client http("127.0.0.1", webMatch.captured(2).toInt());
    const auto ini = http.Get("/vantrel/api/update/FILE_NAME/update.ini");
    ASSERT_TRUE(ini);
    EXPECT_NE(ini->body.find("VERSION=2015.12.09"), std::string::npos);
    const auto login = http.Get("/vantrel/default/login");
    ASSERT_TRUE(login);
    EXPECT_NE(login->body.find("function AutoLogin"), std::string::npos);
    const auto signin = http.Post("/vantrel/default/signin", "u=demo&p=demo123", "application/x-www-form-urlencoded");
    ASSERT_TRUE(signin);
    EXPECT_EQ(signin->status, 302);
    const auto portal = http.Get("/vantrel/default/portal", {{"Cookie", "demo_uid=1000"}});
    ASSERT_TRUE(portal);
    for (const char* part : {"'INIT'", "'NAME'", "'GET_ONLINE_TREE'"})
        EXPECT_NE(portal->body.find(part), std::string::npos) << part;
    const auto org = http.Get("/vantrel/api/org/MD5/");
    ASSERT_TRUE(org);
    EXPECT_EQ(org->get_header_value("Content-Type"), "application/zip");

    // The messaging login of the demo account is accepted; the user shows as online.
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    CPackLogin request;
    request.SetType(PT_LOGIN);
    request.SetUserName(QStringLiteral("demo"));
    request.SetPassword(QStringLiteral("demo123"));
    request.SetVersion(2015.1209);
    socket.writeDatagram(request.Serialize(), QHostAddress::LocalHost, quint16(udpMatch.captured(1).toInt()));
    ASSERT_TRUE(waitUntil([&] { return socket.hasPendingDatagrams(); }, 20000));
    CPackLoginReply reply;
    const QByteArray answer = socket.receiveDatagram().data();
    reply.Read(reinterpret_cast<const uint8_t*>(answer.constData()), uint32_t(answer.size()));
    EXPECT_EQ(reply.GetResult(), 1u);
    EXPECT_EQ(reply.GetUid(), 1000u);
    const auto online = http.Get("/vantrel/api/online");
    ASSERT_TRUE(online);
    EXPECT_EQ(online->body, "[1000]");

    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(20000));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    for (const char* part : {"http GET /vantrel/default/login -> 200", "http POST /vantrel/default/signin -> 302",
                             "oa login accepted: demo (1000)", "login accepted: demo (1000)"})
        EXPECT_TRUE(lines.contains(part)) << part << "\n" << lines.toStdString();
    // The passwords went to the fakes in the form and the login datagram: no log line holds one.
    EXPECT_FALSE(lines.contains("demo123"));
}

TEST(FakeOaServer, ThePanelSignsInToTheDemoPortal) {
    if (!QFile::exists(toolPath()))
        GTEST_SKIP() << "fake_oa_server is not built";
    QProcess tool;
    tool.setProgram(toolPath());
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(20000));
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += tool.readAllStandardOutput();
            return out.contains("ready");
        },
        30000));
    const auto webMatch = QRegularExpression(QStringLiteral("OA web server: +(http://127\\.0\\.0\\.1:\\d+)"))
                              .match(QString::fromUtf8(out));
    ASSERT_TRUE(webMatch.hasMatch()) << out.toStdString();

    portaltest::PortalApp portal(webMatch.captured(1));
    portal.app->m_setup.m_password = QStringLiteral("demo123");
    CVantrelView view;
    view.resize(400, 600);
    view.show();
    view.LoadLoginPage();
    ASSERT_TRUE(waitUntil([&] { return view.IsPageReady(); }, 60000));
    EXPECT_EQ(portal.app->GetClientData().GetUserName(), QString::fromUtf8("演示用户"));
    EXPECT_EQ(portal.app->GetClientData().GetServerText(), QStringLiteral("1000"));
    EXPECT_EQ(portal.app->m_oaSignedIn, 1);
    EXPECT_TRUE(view.GetLocationURL().endsWith(QLatin1String("/vantrel/default/portal")));
    EXPECT_EQ(testsupport::evalJs(&view, QStringLiteral("document.getElementById('who').textContent")).toString(),
              QString::fromUtf8("演示用户"));
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(20000));
}

} // namespace
