// fake_oa_server: the OA web server and messaging server fakes of the tests, standalone on
// 127.0.0.1 with one demo organisation, for signing the client in by hand.
//
//   fake_oa_server [--program-folder DIR] [--log FILE]
//
// With a program folder, its settings file is made to point at the fakes. Every request and
// datagram is logged as one line, to standard output and the log file.

#include "shell/setup_data.h"
#include "support/fake_messaging_server.h"
#include "support/fake_web_server.h"
#include "tools/fake_oa_server/demo_site.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

void quitOnSignal(int) {
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString programFolder, logPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--program-folder") && i + 1 < args.size()) {
            programFolder = args[++i];
        } else if (args[i] == QLatin1String("--log") && i + 1 < args.size()) {
            logPath = args[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--program-folder DIR] [--log FILE]\n", argv[0]);
            return 2;
        }
    }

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

    testsupport::FakeWebServer web;
    testsupport::FakeMessagingServer messaging;
    fakeoa::Presence presence;
    fakeoa::Serve(web, messaging, presence, log);

    if (!programFolder.isEmpty()) {
        const QString path = QDir(programFolder).filePath(QStringLiteral("VantrelSetupFile.QN"));
        CSetupData setup;
        setup.Load(path); // a missing file leaves the defaults
        setup.m_oaServer = web.baseUrl();
        setup.m_imServer = QStringLiteral("127.0.0.1");
        setup.m_serverPort = messaging.port();
        setup.m_useBackup = 0;
        if (!setup.Save(path)) {
            std::fprintf(stderr, "cannot write the settings %s\n", qPrintable(path));
            return 1;
        }
        log(QStringLiteral("settings written: %1").arg(path));
    }

    std::printf("OA web server:    %s\n", qPrintable(web.baseUrl()));
    std::printf("messaging server: 127.0.0.1:%u (UDP)\n", unsigned(messaging.port()));
    std::printf("demo accounts (user / password):\n");
    for (const fakeoa::DemoAccount& a : fakeoa::DemoAccounts())
        std::printf("  %-8s / %-10s %s (uid %u)\n", qPrintable(a.login), qPrintable(a.password), qPrintable(a.name),
                    unsigned(a.uid));
    std::printf("ready\n");
    std::fflush(stdout);

    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    return app.exec();
}
