#pragma once

// The demo organisation and the pages, files and answers the fake OA server gives for it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

namespace testsupport {
class FakeWebServer;
} // namespace testsupport

namespace fakeoa {

class DemoMessaging;

struct DemoAccount {
    uint32_t uid;
    QString login;
    QString password;
    QString name;
    int department;
    // What the directory and the user card show and the search finds.
    QString workPhone;
    QString mobile;
    QString email;
    QString qq;
    QString title;
    QString signature;
};

struct DemoGroup {
    uint32_t id;
    QString name;
    QList<uint32_t> members;
};

// The accounts of the demo organisation, in directory order.
const QList<DemoAccount>& DemoAccounts();
// Adds `count` colleagues to the organisation's 研发部 and its group, for load tests that need
// more peers: `peer1` / `peer1pw` (uid 2001, 同事1) and on. Called once, before anything is served.
void AddDemoPeers(int count);
const DemoAccount* DemoAccountByUid(uint32_t uid);
// The organisation's groups; every account is a member of each.
const QList<DemoGroup>& DemoGroups();
const DemoGroup* DemoGroupById(uint32_t id);
// org.xml of the demo organisation as the OA server writes it (declared gbk, GB18030 bytes).
QByteArray DemoOrgXml();
// update.ini offering this client's own version, so no update starts.
QByteArray UpdateIni();
// A user's picture of the given kind ("Avatar", or "Picture" for the card) as PNG bytes; empty
// for an unknown user or kind.
QByteArray DemoPicture(uint32_t uid, const QString& kind);
// The user card document for uid (declared gbk, GB18030 bytes), its signature from signatureOf.
QByteArray DemoUserCard(uint32_t uid, const std::function<QString(uint32_t)>& signatureOf);

// Puts the demo site's routes on the web server; every request goes to log as one line with its
// path only (never a query, a body or a password).
void Serve(testsupport::FakeWebServer& web, DemoMessaging& messaging, std::function<void(const QString&)> log);

} // namespace fakeoa
