#pragma once

// The demo site's HTML pages. Everything put into a page comes from the demo organisation and is
// escaped for its place; what users write reaches a page only as text (see the group pages).

#include <QList>
#include <QString>
#include <cstdint>

namespace fakeoa {

struct DemoAccount;
struct DemoGroup;

// The login page with AutoLogin(user, password), which posts the form.
QString LoginPage();
// The portal page of the signed-in user: the organisation tree (a double-click opens a chat), the
// groups, the notification centre's link and the page functions the client calls.
QString PortalPage(const DemoAccount& me, const QString& signature);
// Whether the portal asks its server for news on its own (every few seconds, as a real portal
// does), or only when the client tells it something: the still form lets a measurement of the
// client at rest leave the page's own work out.
void SetPortalPolls(bool polls);
QString NotificationPage();
// A group's message list (with refreshMsg and sendGroupSMS) or its history.
QString GroupMessagePage(const DemoGroup& group, bool history);
QString GroupMemberPage(const DemoGroup& group, const QList<uint32_t>& online);

} // namespace fakeoa
