#pragma once

// The demo organisation and the pages, files and answers the fake OA server and the fake
// messaging server give for it.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

namespace testsupport {
class FakeWebServer;
class FakeMessagingServer;
} // namespace testsupport

namespace fakeoa {

struct DemoAccount {
    uint32_t uid;
    QString login;
    QString password;
    QString name;
    int department;
};

// The accounts of the demo organisation, in directory order.
const QList<DemoAccount>& DemoAccounts();
// org.xml of the demo organisation as the OA server writes it (declared gbk, GB18030 bytes).
QByteArray DemoOrgXml();
// update.ini offering this client's own version, so no update starts.
QByteArray UpdateIni();

// Who is signed in to the messaging server, shared by both fakes.
class Presence {
public:
    void SetOnline(uint32_t uid, bool online);
    QList<uint32_t> Online() const;

private:
    mutable std::mutex m_mutex;
    QSet<uint32_t> m_online;
};

// Puts the demo site's routes on the web server and its answers on the messaging server; every
// request and datagram goes to log as one line (never a password).
void Serve(testsupport::FakeWebServer& web, testsupport::FakeMessagingServer& messaging, Presence& presence,
           std::function<void(const QString&)> log);

} // namespace fakeoa
