#include "tools/fake_oa_server/demo_site.h"

#include "core/qn_utility_version.h"
#include "protocol/pack_base.h"
#include "protocol/pack_login.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/fake_messaging_server.h"
#include "support/fake_web_server.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <algorithm>

namespace fakeoa {

namespace {

QString escapeXml(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return out;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

QByteArray orgZip() {
    static const QByteArray zip = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("org.zip"));
        testsupport::writeZip(path, {testsupport::ZipEntrySpec(QByteArrayLiteral("org.xml"), DemoOrgXml())});
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return zip;
}

const DemoAccount* accountByUid(uint32_t uid) {
    for (const DemoAccount& a : DemoAccounts())
        if (a.uid == uid)
            return &a;
    return nullptr;
}

// The signed-in user of a request: the cookie the sign-in set.
const DemoAccount* signedIn(const httplib::Request& req) {
    const std::string cookie = req.get_header_value("Cookie");
    const size_t at = cookie.find("demo_uid=");
    if (at == std::string::npos)
        return nullptr;
    return accountByUid(uint32_t(std::strtoul(cookie.c_str() + at + 9, nullptr, 10)));
}

const char* kLoginPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>沃澜OA 登录</title>
<style>body{font-family:sans-serif;background:#edf8fe;margin:40px}form{display:none}</style></head>
<body><p>正在登录…</p>
<form id="f" method="post" action="/vantrel/default/signin"><input id="u" name="u"><input id="p" name="p" type="password"></form>
<script>
function AutoLogin(user, password) {
  document.getElementById('u').value = user;
  document.getElementById('p').value = password;
  document.getElementById('f').submit();
  return true;
}
</script></body></html>)HTML";

QString portalPage(const DemoAccount& me) {
    QString ids;
    for (const DemoAccount& a : DemoAccounts())
        ids += QString::number(a.uid) + QLatin1Char(',');
    ids.chop(1);
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>沃澜OA</title>
<style>
body{font-family:sans-serif;font-size:13px;margin:0;background:#fff}
h1{font-size:14px;margin:0;padding:8px;background:#3a8ed8;color:#fff}
ul{list-style:none;margin:0;padding-left:14px} li{padding:2px 0}
.dept{font-weight:bold;color:#245} .on{color:#1a7f37} .off{color:#999}
.dot{display:inline-block;width:8px;height:8px;border-radius:4px;margin-right:5px;background:#bbb}
.on .dot{background:#2da44e}
</style></head>
<body><h1 id="who"></h1><div id="tree"></div>
<script>
var ext = window.external, all = '%1', me = %2;
ext.OA_SMS('CURRENT_TIME', String(Math.floor(Date.now() / 1000) - 3600), 'INIT');
ext.OA_SMS('UPLOAD_MAX_FILESIZE', '200', 'INIT');
ext.OA_SMS('%3', String(me), 'NAME');
document.getElementById('who').textContent = '%3';
var online = [];
function node(el) {
  var li = document.createElement('li');
  if (el.tagName === 'd') {
    li.innerHTML = '<span class="dept"></span><ul></ul>';
    li.firstChild.textContent = el.getAttribute('b');
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) li.lastChild.appendChild(node(c));
  } else {
    var on = online.indexOf(Number(el.getAttribute('a'))) >= 0;
    li.className = on ? 'on' : 'off';
    li.innerHTML = '<span class="dot"></span><span></span>';
    li.lastChild.textContent = el.getAttribute('b') + (on ? '' : '（离线）');
  }
  return li;
}
function render() {
  var xml = ext.OA_SMS('GET_ONLINE_TREE', all, 'ORG');
  var doc = new DOMParser().parseFromString(xml.replace(/^<\?xml[^>]*\?>/, ''), 'text/xml');
  var root = doc.documentElement, ul = document.createElement('ul');
  for (var c = root.firstElementChild; c; c = c.nextElementSibling) ul.appendChild(node(c));
  var tree = document.getElementById('tree');
  tree.innerHTML = '';
  tree.appendChild(ul);
}
function refresh() {
  fetch('/vantrel/api/online').then(function (r) { return r.json(); })
    .then(function (ids) { online = ids; render(); }).catch(function () {});
}
function vantrel_js(operation) {
  if (operation === 'update_org' || operation === 'set_sms_ref' || operation === 'recent_changed') refresh();
  return true;
}
refresh();
setInterval(refresh, 5000);
</script></body></html>)HTML")
        .arg(ids)
        .arg(me.uid)
        .arg(me.name);
}

QByteArray header(uint16_t type, uint32_t value = 1) {
    CPackBase p;
    p.SetType(type);
    p.SetValue(value);
    return p.Serialize();
}

} // namespace

const QList<DemoAccount>& DemoAccounts() {
    static const QList<DemoAccount> accounts = {
        {1000, QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("演示用户"), 10},
        {1001, QStringLiteral("zhang"), QStringLiteral("zhang123"), QStringLiteral("张三"), 10},
        {1002, QStringLiteral("li"), QStringLiteral("li123"), QStringLiteral("李四"), 11},
        {1003, QStringLiteral("wang"), QStringLiteral("wang123"), QStringLiteral("王五"), 12},
    };
    return accounts;
}

QByteArray DemoOrgXml() {
    struct Dept {
        int id;
        const char* name;
    };
    const Dept depts[] = {{10, "总经办"}, {11, "研发部"}, {12, "行政部"}};
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?>\n<org a=\"7\" b=\"沃澜演示公司\">\n");
    for (const Dept& d : depts) {
        xml += QStringLiteral(" <d a=\"%1\" b=\"%2\" c=\"1\">\n").arg(d.id).arg(escapeXml(QString::fromUtf8(d.name)));
        for (const DemoAccount& a : DemoAccounts())
            if (a.department == d.id)
                xml += QStringLiteral("  <u a=\"%1\" b=\"%2\" c=\"1\" d=\"1\" i=\"%3\" n=\"%4\"/>\n")
                           .arg(a.uid)
                           .arg(escapeXml(a.name))
                           .arg(d.id)
                           .arg(escapeXml(a.login));
        xml += QStringLiteral(" </d>\n");
    }
    xml += QStringLiteral("</org>\n");
    QStringEncoder gbk("GB18030");
    return gbk.encode(xml);
}

QByteArray UpdateIni() {
    return QStringLiteral("[vantrelPro]\r\nVERSION=%1\r\nFILE_0=vantrelPro\r\n")
        .arg(CQNUtility::GetVersionString())
        .toLatin1();
}

void Presence::SetOnline(uint32_t uid, bool online) {
    std::lock_guard lock(m_mutex);
    if (online)
        m_online.insert(uid);
    else
        m_online.remove(uid);
}

QList<uint32_t> Presence::Online() const {
    std::lock_guard lock(m_mutex);
    QList<uint32_t> ids(m_online.begin(), m_online.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

void Serve(testsupport::FakeWebServer& web, testsupport::FakeMessagingServer& messaging, Presence& presence,
           std::function<void(const QString&)> log) {
    // A line per request: the method and the path, never the query or the body.
    auto logged = [log](testsupport::FakeWebServer::Handler handler) {
        return [log, handler](const httplib::Request& req, httplib::Response& res) {
            handler(req, res);
            log(QStringLiteral("http %1 %2 -> %3")
                    .arg(QString::fromStdString(req.method), QString::fromStdString(req.path))
                    .arg(res.status == -1 ? 200 : res.status));
        };
    };
    web.onGet("/vantrel/api/update/FILE_NAME/update.ini", logged([](const httplib::Request&, httplib::Response& res) {
                  const QByteArray ini = UpdateIni();
                  res.set_content(ini.toStdString(), "text/plain");
              }));
    web.onGet("/vantrel/default/login", logged([](const httplib::Request&, httplib::Response& res) {
                  res.set_content(kLoginPage, "text/html; charset=utf-8");
              }));
    web.onPost("/vantrel/default/signin", logged([log](const httplib::Request& req, httplib::Response& res) {
                   const QUrlQuery form(QString::fromStdString(req.body));
                   const QString user = form.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded);
                   const QString password = form.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
                   for (const DemoAccount& a : DemoAccounts()) {
                       if (a.login == user && a.password == password) {
                           log(QStringLiteral("oa login accepted: %1 (%2)").arg(a.login).arg(a.uid));
                           res.set_header("Set-Cookie", "demo_uid=" + std::to_string(a.uid) + "; Path=/");
                           res.set_redirect("/vantrel/default/portal");
                           return;
                       }
                   }
                   log(QStringLiteral("oa login refused: %1").arg(user));
                   res.set_content("<html><head><meta charset=\"utf-8\"></head><body><script>"
                                   "window.external.OA_SMS('用户名或密码错误', '', 'LOGIN_FAILED');"
                                   "</script></body></html>",
                                   "text/html; charset=utf-8");
               }));
    web.onGet("/vantrel/default/portal", logged([](const httplib::Request& req, httplib::Response& res) {
                  const DemoAccount* me = signedIn(req);
                  if (!me) {
                      res.set_redirect("/vantrel/default/login");
                      return;
                  }
                  res.set_content(utf8(portalPage(*me)), "text/html; charset=utf-8");
              }));
    web.onGet("/vantrel/default/notification", logged([](const httplib::Request&, httplib::Response& res) {
                  res.set_content("<html><head><meta charset=\"utf-8\"><title>通知中心</title></head>"
                                  "<body>没有新的通知。</body></html>",
                                  "text/html; charset=utf-8");
              }));
    web.onGet("/vantrel/api/online", logged([&presence](const httplib::Request&, httplib::Response& res) {
                  std::string json = "[";
                  for (uint32_t uid : presence.Online())
                      json += (json.size() > 1 ? "," : "") + std::to_string(uid);
                  res.set_content(json + "]", "application/json");
              }));
    web.onGet(R"(/vantrel/api/org/MD5/(.*))", logged([](const httplib::Request& req, httplib::Response& res) {
                  const QByteArray zip = orgZip();
                  const std::string digest =
                      QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex().toStdString();
                  // The cached archive is still the current one: an empty answer.
                  if (req.matches.size() > 1 && req.matches[1] == digest) {
                      res.set_content("", "text/plain");
                      return;
                  }
                  res.set_content(zip.toStdString(), "application/zip");
              }));

    messaging.onAny([log](const testsupport::ReceivedDatagram& d) {
        log(QStringLiteral("udp type %1 (%2 bytes) from port %3").arg(d.type()).arg(d.data.size()).arg(d.fromPort));
        return QList<QByteArray>();
    });
    for (int16_t type : {PT_STATUS, PT_HEARTBEAT, PT_GET_DEPARTMENTS, PT_GET_USERS, PT_STATE, PT_SIGN}) {
        messaging.onType(type, [log](const testsupport::ReceivedDatagram& d) {
            log(QStringLiteral("udp type %1 (%2 bytes) from port %3").arg(d.type()).arg(d.data.size()).arg(d.fromPort));
            return QList<QByteArray>();
        });
    }
    messaging.onType(PT_LOGIN, [log, &presence](const testsupport::ReceivedDatagram& d) {
        CPackLogin login;
        login.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size()));
        for (const DemoAccount& a : DemoAccounts()) {
            if (ScrambleText(a.login) == login.GetScrambledUserName() &&
                ScrambleText(a.password) == login.GetScrambledPassword()) {
                presence.SetOnline(a.uid, true);
                log(QStringLiteral("udp type %1 login accepted: %2 (%3)").arg(PT_LOGIN).arg(a.login).arg(a.uid));
                CPackLoginReply reply;
                reply.SetResult(1);
                reply.SetUid(a.uid);
                reply.SetUserName(a.name);
                reply.SetExtra1(50);
                reply.SetExtra3(1);
                return QList<QByteArray>{reply.Serialize()};
            }
        }
        log(QStringLiteral("udp type %1 login refused").arg(PT_LOGIN));
        CPackLoginReply reply;
        reply.SetResult(2);
        return QList<QByteArray>{reply.Serialize()};
    });
    messaging.onType(PT_KEEPALIVE, [log](const testsupport::ReceivedDatagram& d) {
        log(QStringLiteral("udp type %1 keepalive").arg(d.type()));
        return QList<QByteArray>{header(PT_ALIVE_ACK)};
    });
    messaging.onType(PT_GET_ONLINE_USERS, [log](const testsupport::ReceivedDatagram& d) {
        log(QStringLiteral("udp type %1 online users asked").arg(d.type()));
        return QList<QByteArray>{header(PT_ONLINE_USERS_DONE)};
    });
    messaging.onType(PT_LOGOUT, [log, &presence](const testsupport::ReceivedDatagram& d) {
        CPackState pack;
        pack.Read(reinterpret_cast<const uint8_t*>(d.data.constData()), uint32_t(d.data.size()));
        presence.SetOnline(pack.GetUid(), false);
        log(QStringLiteral("udp type %1 logout of %2").arg(d.type()).arg(pack.GetUid()));
        return QList<QByteArray>();
    });
}

} // namespace fakeoa
