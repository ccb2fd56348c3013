#pragma once

// The real program's benches start the same way: the demo servers, the client, the demo user
// signed in by typing into the login form and clicking, and the messaging server's port for the
// benchmark's own sessions.

#include "core/setup_data.h"
#include "e2e/e2e_program.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace bench {

struct SignedIn {
    qint64 pid = 0;
    uint16_t port = 0;
    QString oaServer;
    // What failed; empty when the client is signed in.
    QString failure;
};

// `settings`, when given, changes the settings the servers wrote before the client starts.
inline SignedIn SignInDemo(e2e::DemoProgram& demo, const QStringList& serverArguments = {},
                           const std::function<void(CSetupData&)>& settings = {}) {
    SignedIn out;
    if (!demo.StartServers(serverArguments)) {
        out.failure = QStringLiteral("the demo servers did not start");
        return out;
    }
    if (settings) {
        CSetupData setup;
        const QString file = demo.Prog() + QStringLiteral("VantrelSetupFile.QN");
        if (setup.Load(file) != 1) {
            out.failure = QStringLiteral("no settings file");
            return out;
        }
        settings(setup);
        setup.Save(file);
    }
    // As a person runs it: without the browser's debugging port.
    demo.SetDevTools(false);
    const QString login = demo.StartClient();
    if (login.isEmpty()) {
        out.failure = QStringLiteral("no login window");
        return out;
    }
    e2e::xdotool({"windowfocus", "--sync", login});
    e2e::DemoProgram::SignIn(login, QStringLiteral("demo"), QStringLiteral("demo123"));
    out.pid = demo.Client().processId();
    // The messaging server's sign-in, not the OA page's.
    if (!demo.LogShows(QStringLiteral("udp type 1 login accepted: demo "), 60000)) {
        out.failure = QStringLiteral("the client did not sign in");
        return out;
    }
    CSetupData setup;
    if (setup.Load(demo.Prog() + QStringLiteral("VantrelSetupFile.QN")) != 1) {
        out.failure = QStringLiteral("no settings file");
        return out;
    }
    out.port = uint16_t(setup.m_serverPort);
    out.oaServer = setup.m_oaServer;
    return out;
}

} // namespace bench
