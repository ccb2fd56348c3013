// fake_oa_server: the OA web server and messaging server fakes of the tests, standalone on
// 127.0.0.1 with one demo organisation, for signing clients in and chatting by hand.
//
//   fake_oa_server [--program-folder DIR]... [--log FILE] [--session-timeout SECONDS] [--offer-update DIR]
//                  [--extra-users N]
//       Serves until Ctrl+C. Each program folder's settings file is made to point at the fakes,
//       and a marker beside it records what was written there. With --offer-update the update
//       description and the files it lists come from DIR; the description is signed with a key
//       pair made at start, whose public key goes into each program folder's setting.ini. With
//       --extra-users the organisation has N more colleagues, peer1 / peer1pw and on (uid 2001...).
//   fake_oa_server --check-settings DIR
//       Serves nothing. Exit status 0 when DIR has no settings file, or still the one this tool
//       wrote (its servers unchanged since); 1 when it points at other servers.
//   fake_oa_server --copy-servers FROM --program-folder DIR...
//       Serves nothing. Points each DIR at the demo servers that FROM's settings name (a second
//       client at the servers a first one uses); exit status 1 when FROM is not at demo servers.
//
// Every request and datagram is logged as one line, to standard output and the log file.

#include "core/qn_utility_language.h"
#include "core/setup_data.h"
#include "support/fake_messaging_server.h"
#include "support/fake_web_server.h"
#include "support/update_signer.h"
#include "tools/fake_oa_server/demo_messaging.h"
#include "tools/fake_oa_server/demo_pages.h"
#include "tools/fake_oa_server/demo_site.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

void quitOnSignal(int) {
    QCoreApplication::quit();
}

const QString kSettingsName = QStringLiteral("VantrelSetupFile.QN");
// Beside the settings file: the servers this tool wrote into it.
const QString kMarkerName = QStringLiteral("VantrelSetupFile.QN.demo");

struct Servers {
    QString oa;
    QString im;
    int port = 0;
    bool operator==(const Servers&) const = default;
};

Servers serversOf(const CSetupData& setup) {
    return {setup.m_oaServer, setup.m_imServer, setup.m_serverPort};
}

std::optional<Servers> readMarker(const QString& folder) {
    QFile file(QDir(folder).filePath(kMarkerName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Servers s;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1String("oa=")))
            s.oa = text.mid(3);
        else if (text.startsWith(QLatin1String("im=")))
            s.im = text.mid(3);
        else if (text.startsWith(QLatin1String("port=")))
            s.port = text.mid(5).toInt();
    }
    return s;
}

// The servers of the folder's settings when they are the ones this tool wrote there.
std::optional<Servers> demoServersOf(const QString& folder) {
    const std::optional<Servers> marker = readMarker(folder);
    CSetupData setup;
    if (!marker || setup.Load(QDir(folder).filePath(kSettingsName)) != 1 || serversOf(setup) != *marker)
        return std::nullopt;
    return marker;
}

bool pointAt(const QString& folder, const Servers& servers) {
    const QString path = QDir(folder).filePath(kSettingsName);
    CSetupData setup;
    setup.Load(path); // a missing file leaves the defaults
    setup.m_oaServer = servers.oa;
    setup.m_imServer = servers.im;
    setup.m_serverPort = servers.port;
    setup.m_useBackup = 0;
    // Each client saves received files below its own home, which is not this tool's.
    setup.LeaveDefaultFileFolderToLoader();
    if (!setup.Save(path))
        return false;
    QSaveFile marker(QDir(folder).filePath(kMarkerName));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    marker.write(QStringLiteral("oa=%1\nim=%2\nport=%3\n").arg(servers.oa, servers.im).arg(servers.port).toUtf8());
    return marker.commit();
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--program-folder DIR]... [--log FILE] [--session-timeout SECONDS] [--offer-update DIR]\n"
                 "          [--extra-users N] [--still-portal]\n"
                 "       %s --check-settings DIR\n"
                 "       %s --copy-servers FROM --program-folder DIR...\n",
                 program, program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList programFolders;
    QString logPath, checkFolder, copyFrom, offerFolder;
    int sessionTimeout = 0;
    int extraUsers = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--program-folder") && hasValue)
            programFolders << args[++i];
        else if (args[i] == QLatin1String("--log") && hasValue)
            logPath = args[++i];
        else if (args[i] == QLatin1String("--check-settings") && hasValue)
            checkFolder = args[++i];
        else if (args[i] == QLatin1String("--copy-servers") && hasValue)
            copyFrom = args[++i];
        else if (args[i] == QLatin1String("--offer-update") && hasValue)
            offerFolder = args[++i];
        else if (args[i] == QLatin1String("--session-timeout") && hasValue && args[i + 1].toInt() > 0)
            sessionTimeout = args[++i].toInt();
        else if (args[i] == QLatin1String("--still-portal"))
            fakeoa::SetPortalPolls(false);
        else if (args[i] == QLatin1String("--extra-users") && hasValue && args[i + 1].toInt() > 0 &&
                 args[i + 1].toInt() <= 999)
            extraUsers = args[++i].toInt();
        else
            return usage(argv[0]);
    }

    if (!checkFolder.isEmpty()) {
        if (!QFile::exists(QDir(checkFolder).filePath(kSettingsName)))
            return 0;
        return demoServersOf(checkFolder) ? 0 : 1;
    }
    if (!copyFrom.isEmpty()) {
        const std::optional<Servers> servers = demoServersOf(copyFrom);
        if (!servers) {
            std::fprintf(stderr, "%s is not pointed at demo servers\n", qPrintable(copyFrom));
            return 1;
        }
        for (const QString& folder : programFolders) {
            if (!pointAt(folder, *servers)) {
                std::fprintf(stderr, "cannot write the settings in %s\n", qPrintable(folder));
                return 1;
            }
        }
        return 0;
    }

    // Before anything reads the organisation.
    fakeoa::AddDemoPeers(extraUsers);

    QFile logFile(logPath);
    if (!logPath.isEmpty() && !logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write the log %s\n", qPrintable(logPath));
        return 1;
    }
    std::mutex logLock;
    auto log = [&](const QString& line) {
        const QByteArray text =
            (QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line + QLatin1Char('\n'))
                .toUtf8();
        std::lock_guard guard(logLock);
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        if (logFile.isOpen()) {
            logFile.write(text);
            logFile.flush();
        }
    };

    // Made afresh at each start: nothing signed by an earlier run is taken. Before the web server,
    // whose routes sign with it, so that it goes after it.
    std::optional<testsupport::UpdateSigner> signer;
    // The web routes use the messaging state: the web server goes first at the end.
    testsupport::FakeMessagingServer server;
    fakeoa::DemoMessaging messaging(server, log);
    testsupport::FakeWebServer web;
    if (sessionTimeout > 0)
        messaging.m_sessionTimeoutMs = qint64(sessionTimeout) * 1000;
    messaging.Serve();
    if (!offerFolder.isEmpty()) {
        signer.emplace();
        // Registered first, so these win over the demo site's own update description. The folder
        // is read at each request: what it offers may change while the server runs.
        const auto fromFolder = [offerFolder, log](const QString& name, httplib::Response& res) {
            QFile file(QDir(offerFolder).filePath(name));
            if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) ||
                !file.open(QIODevice::ReadOnly)) {
                res.status = 404;
            } else {
                res.set_content(file.readAll().toStdString(), "application/octet-stream");
            }
            log(QStringLiteral("http GET offered %1 -> %2").arg(name).arg(res.status == -1 ? 200 : res.status));
        };
        web.onGet("/vantrel/api/update/FILE_NAME/update.ini",
                  [fromFolder](const httplib::Request&, httplib::Response& res) { fromFolder("update.ini", res); });
        // The signature of the description as it is now, as an administrator's openssl makes it.
        web.onGet("/vantrel/api/update/FILE_NAME/update.ini.sig", [offerFolder, log, &signer](const httplib::Request&,
                                                                                              httplib::Response& res) {
            QFile file(QDir(offerFolder).filePath(QStringLiteral("update.ini")));
            if (file.open(QIODevice::ReadOnly))
                res.set_content(signer->sign(file.readAll()).toStdString(), "application/octet-stream");
            else
                res.status = 404;
            log(QStringLiteral("http GET offered update.ini.sig -> %1").arg(res.status == -1 ? 200 : res.status));
        });
        web.onGet("/vantrel/api/update/files/([^/]+)",
                  [fromFolder](const httplib::Request& req, httplib::Response& res) {
                      fromFolder(QString::fromStdString(req.matches[1]), res);
                  });
    }
    fakeoa::Serve(web, messaging, log);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&messaging] { messaging.Tick(); });
    tick.start(500);

    const Servers servers{web.baseUrl(), QStringLiteral("127.0.0.1"), int(server.port())};
    for (const QString& folder : programFolders) {
        if (!pointAt(folder, servers)) {
            std::fprintf(stderr, "cannot write the settings in %s\n", qPrintable(folder));
            return 1;
        }
        log(QStringLiteral("settings written: %1").arg(QDir(folder).filePath(kSettingsName)));
        if (signer &&
            !CQNUtility::WriteIniValue(QDir(folder).filePath(QStringLiteral("setting.ini")), QStringLiteral("Setting"),
                                       QStringLiteral("UpdatePublicKey"), signer->publicKey())) {
            std::fprintf(stderr, "cannot write the update key in %s\n", qPrintable(folder));
            return 1;
        }
    }

    std::printf("OA web server:    %s\n", qPrintable(web.baseUrl()));
    std::printf("messaging server: 127.0.0.1:%u (UDP)\n", unsigned(server.port()));
    std::printf("demo accounts (user / password):\n");
    for (const fakeoa::DemoAccount& a : fakeoa::DemoAccounts())
        std::printf("  %-8s / %-10s %s (uid %u)\n", qPrintable(a.login), qPrintable(a.password), qPrintable(a.name),
                    unsigned(a.uid));
    std::printf("ready\n");
    std::fflush(stdout);

    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    const int result = app.exec();
    // The servers' threads still call the handlers: take them back before the state they use goes.
    server.clearHandlers();
    return result;
}
