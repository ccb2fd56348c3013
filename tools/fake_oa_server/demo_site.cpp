/*
 * Answers HTTP requests for a small made-up organisation and builds the documents those answers
 * carry. One list of accounts feeds the directory XML, the groups, the pictures, the user cards
 * and the sign-in, so they agree with each other. Serve registers the handlers; a successful
 * sign-in sets a cookie, and later requests find their account through it. Uploaded files and
 * written messages live in memory, in two mutex-guarded stores that the handlers share. The groups
 * and the zipped directory are built on first use and then kept, so extra accounts have to be
 * added before either is asked for.
 */
#include "tools/fake_oa_server/demo_site.h"

#include "core/qn_utility_version.h"
#include "support/fake_note_service.h"
#include "support/fake_web_server.h"
#include "support/zip_builder.h"
#include "tools/fake_oa_server/demo_messaging.h"
#include "tools/fake_oa_server/demo_pages.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <memory>
#include <mutex>
#include <optional>

namespace fakeoa {

namespace {

// toHtmlEscaped covers the angle brackets, the ampersand and the double quote but leaves the
// apostrophe, which is replaced separately. The order matters: replacing the apostrophe first
// would let the ampersand of its entity be escaped again.
QString escapeXml(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return out;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Documents are put together as Unicode text and encoded once at the end. GB18030 extends GBK, so
// the bytes of common Chinese text also fit the gbk declaration in the XML headers.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// The archive is written to a temporary directory, read back and kept, because writeZip takes a
// path. Building it once gives every request the same bytes, and so the same MD5 digest for the
// client to compare. Accounts added after the first call do not reach it.
QByteArray orgZip() {
    static const QByteArray zip = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("org.zip"));
        testsupport::writeZip(path, {testsupport::ZipEntrySpec(QByteArrayLiteral("org.xml"), DemoOrgXml())});
        QFile file(path);
        // The file is read while dir still exists; the temporary directory and the archive in it
        // are removed when the lambda returns, and only the bytes stay.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return zip;
}

// The signed-in user of a request: the cookie the sign-in set.
const DemoAccount* signedIn(const httplib::Request& req) {
    const std::string cookie = req.get_header_value("Cookie");
    // Returns null when the cookie is absent or names no account, so each caller has to check the
    // result.
    const size_t at = cookie.find("demo_uid=");
    if (at == std::string::npos)
        return nullptr;
    // The 9 is the length of "demo_uid=", so parsing starts at the first digit, and strtoul stops
    // at the first character that is no digit. "demo_uid=1002; x=1" gives 1002; a value without
    // digits gives 0, which no account has.
    return DemoAccountByUid(uint32_t(std::strtoul(cookie.c_str() + at + 9, nullptr, 10)));
}

// Index 0 is the whole matched path, so the first bracketed part of a route is index 1. A missing
// part gives 0, which neither an account nor a group uses, so the lookup that follows finds
// nothing. Group and file ids are read through it too.
uint32_t matchedUid(const httplib::Request& req, size_t index) {
    return req.matches.size() > index ? uint32_t(std::strtoul(req.matches[index].str().c_str(), nullptr, 10)) : 0;
}

// The messages written on the groups' pages, kept while the server runs.
class GroupMessages {
public:
    void Add(uint32_t group, const DemoAccount& from, const QString& html) {
        std::lock_guard lock(m_mutex);
        // The operator creates an empty array for a group's first message, so groups need no
        // set-up. Messages stay in the order in which they arrived.
        m_items[group].append(QJsonObject{
            {QStringLiteral("name"), from.name},
            {QStringLiteral("time"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
            {QStringLiteral("html"), html}});
    }
    QByteArray Json(uint32_t group) const {
        std::lock_guard lock(m_mutex);
        // A group nobody has written to yields an empty array, "[]", and value() adds no entry for
        // it to the hash.
        return QJsonDocument(m_items.value(group)).toJson(QJsonDocument::Compact);
    }

private:
    // Mutable, so that the const reader can lock it as well.
    mutable std::mutex m_mutex;
    QHash<uint32_t, QJsonArray> m_items;
};

// What the chat windows upload, kept while the server runs: voice messages, which the receiver's
// portal hands to its client as page messages and the client fetches by id and name, pictures
// (and other attachments), which the receiving client fetches by id alone, and offline files, of
// which the messaging server tells the receiver.
class Uploads {
public:
    explicit Uploads(DemoMessaging& messaging) : m_messaging(messaging) {}
    // The stored file's id.
    int Add(const QString& name, const QByteArray& bytes) {
        // Storing and numbering happen under one lock, so two uploads at the same time cannot get
        // the same id. The id is the list's size after the append: the first file is 1, the second
        // 2.
        std::lock_guard lock(m_mutex);
        m_files.append({name, bytes});
        return int(m_files.size());
    }
    // Stores an offline file `from` leaves for `to`, whom the messaging server offers it once the
    // sender's notice says the upload ended; the stored file's id.
    int AddOfflineFile(const DemoAccount& from, uint32_t to, const QString& name, const QByteArray& bytes) {
        const int id = Add(name, bytes);
        // The file is stored first, so its id can already be fetched when the messaging server
        // learns of it. Add has released the mutex by then, and no lock of this class is held
        // during the call.
        m_messaging.LeaveFile(from.uid, to, uint32_t(id), name, uint64_t(bytes.size()));
        return id;
    }
    // Stores a voice message for `to`; the token of the stored file: its id, its name and the
    // duration in milliseconds.
    QString AddVoice(const DemoAccount& from, uint32_t to, const QString& name, const QByteArray& bytes,
                     int durationMs) {
        // Add locks the mutex itself, and std::mutex cannot be locked twice by one thread, so this
        // has to come before the lock below. A first upload named a.amr lasting 2500 ms gives the
        // token "1|a.amr|2500".
        const QString token = QStringLiteral("%1|%2|%3").arg(Add(name, bytes)).arg(name).arg(durationMs);
        const QDateTime now = QDateTime::currentDateTime();
        std::lock_guard lock(m_mutex);
        m_waiting[to].append(
            QJsonObject{{QStringLiteral("from"), QString::number(from.uid)},
                        {QStringLiteral("date"), now.toString(QStringLiteral("yyyy-MM-dd"))},
                        {QStringLiteral("time"), now.toString(QStringLiteral("HH:mm:ss"))},
                        {QStringLiteral("text"), QStringLiteral("[vm]") + token + QStringLiteral("[/vm]")},
                        {QStringLiteral("name"), from.name}});
        return token;
    }
    // A message written in the sender's portal, handed on to the receiver's portal as it is.
    void AddText(const DemoAccount& from, uint32_t to, const QString& html) {
        std::lock_guard lock(m_mutex);
        const QDateTime now = QDateTime::currentDateTime();
        // Uses the same five fields as a voice message, so the receiving portal reads one kind of
        // object. Only the text differs: it has no [vm] marks.
        m_waiting[to].append(QJsonObject{{QStringLiteral("from"), QString::number(from.uid)},
                                         {QStringLiteral("date"), now.toString(QStringLiteral("yyyy-MM-dd"))},
                                         {QStringLiteral("time"), now.toString(QStringLiteral("HH:mm:ss"))},
                                         {QStringLiteral("text"), html},
                                         {QStringLiteral("name"), from.name}});
    }
    // The file with the id (and the name, when one is given), or nothing.
    std::optional<QByteArray> File(int id, const std::optional<QString>& name = std::nullopt) const {
        std::lock_guard lock(m_mutex);
        // Ids start at 1 and list positions at 0, hence the subtraction. The range is checked
        // first because the name comparison indexes the list; an id of 0, which atoi gives for
        // text without a number, is turned away here.
        if (id < 1 || id > m_files.size() || (name && m_files[id - 1].first != *name))
            return std::nullopt;
        return m_files[id - 1].second;
    }
    // Hands over the waiting messages and removes them in one step under the lock, so each message
    // is delivered once. A second call with nothing new in between returns "[]".
    QByteArray Take(uint32_t uid) {
        std::lock_guard lock(m_mutex);
        return QJsonDocument(m_waiting.take(uid)).toJson(QJsonDocument::Compact);
    }

private:
    DemoMessaging& m_messaging;
    mutable std::mutex m_mutex;
    // Files are only appended and never removed, because an id is a position in this list;
    // removing one would shift the ids after it.
    QList<std::pair<QString, QByteArray>> m_files;
    // Page messages by the uid of their receiver, held until that user's portal collects them.
    QHash<uint32_t, QJsonArray> m_waiting;
};

// The member pointer says which field holds the id, so accounts and groups share one search. The
// result points into the list itself and stays valid only while the list is not changed; null
// means no match, and the first of several equal ids wins.
template <class T> const T* findById(const QList<T>& all, uint32_t T::*key, uint32_t id) {
    for (const T& item : all)
        if (item.*key == id)
            return &item;
    return nullptr;
}

// Counter A (unread mail) and counter B (notifications), as the main window's counters read them.
constexpr const char* kCounters = "1|2";

QByteArray weatherXml() {
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?>\n<city name=\"北京\">\n");
    const char* days[][4] = {{"今天", "晴", "26℃/15℃", "0"},
                             {"明天", "多云", "24℃/14℃", "1"},
                             {"后天", "小雨", "20℃/13℃", "7"},
                             {"周日", "晴", "25℃/14℃", "0"}};
    // The arg call with several strings replaces every occurrence of a marker, so %4 fills both
    // img1 and img2. The table holds UTF-8 bytes, which become Unicode here before the whole
    // document is encoded.
    for (const auto& d : days)
        xml += QStringLiteral("<weather date=\"%1\" weather=\"%2\" temperature=\"%3\" wind=\"微风\" img1=\"%4\" "
                              "img2=\"%4\"/>\n")
                   .arg(QString::fromUtf8(d[0]), QString::fromUtf8(d[1]), QString::fromUtf8(d[2]),
                        QString::fromUtf8(d[3]));
    return gbk(xml + QStringLiteral("</city>\n"));
}

} // namespace

namespace {

// The one changeable copy of the accounts, created on first use. DemoAccounts hands it out as
// const, and AddDemoPeers is the one function here that adds to it.
QList<DemoAccount>& accountList() {
    static QList<DemoAccount> accounts = {
        {1000, QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("演示用户"), 10,
         QStringLiteral("010-6688-1000"), QStringLiteral("13700137000"), QStringLiteral("demo@vantrel-demo.cn"),
         QString(), QStringLiteral("演示账号"), QStringLiteral("欢迎试用")},
        {1001, QStringLiteral("zhang"), QStringLiteral("zhang123"), QStringLiteral("张三"), 10,
         QStringLiteral("010-6688-1001"), QStringLiteral("13800138001"), QStringLiteral("zhangsan@vantrel-demo.cn"),
         QStringLiteral("80001"), QStringLiteral("总经理"), QStringLiteral("今天也要加油")},
        {1002, QStringLiteral("li"), QStringLiteral("li123"), QStringLiteral("李四"), 11,
         QStringLiteral("010-6688-1002"), QStringLiteral("13900139002"), QStringLiteral("lisi@vantrel-demo.cn"),
         QString(), QStringLiteral("工程师"), QStringLiteral("写代码中")},
        {1003, QStringLiteral("wang"), QStringLiteral("wang123"), QStringLiteral("王五"), 12,
         QStringLiteral("010-6688-1003"), QStringLiteral("13600136003"), QStringLiteral("wangwu@vantrel-demo.cn"),
         QString(), QStringLiteral("行政主管"), QString()},
    };
    return accounts;
}

} // namespace

const QList<DemoAccount>& DemoAccounts() {
    return accountList();
}

// Appending can move the list's elements, so account pointers taken earlier must not be used
// afterwards. Numbering starts at 1 on each call, so a second call would repeat uids, and lookups
// would find the earlier entry. A count of 0 adds nothing.
void AddDemoPeers(int count) {
    for (int i = 1; i <= count; ++i) {
        // Starts above the built-in uids 1000 to 1003: three peers get 2001, 2002 and 2003.
        const uint32_t uid = 2000 + uint32_t(i);
        const QString n = QString::number(i);
        // Department 11 must be one of those DemoOrgXml lists, or the peers would be missing from
        // the directory.
        accountList().append({uid, QStringLiteral("peer") + n, QStringLiteral("peer") + n + QStringLiteral("pw"),
                              QStringLiteral("同事") + n, 11, QStringLiteral("010-6688-%1").arg(uid),
                              QStringLiteral("1350013%1").arg(uid, 4, 10, QLatin1Char('0')),
                              QStringLiteral("peer%1@vantrel-demo.cn").arg(i), QString(), QStringLiteral("工程师"),
                              QString()});
    }
}

const DemoAccount* DemoAccountByUid(uint32_t uid) {
    return findById(DemoAccounts(), &DemoAccount::uid, uid);
}

const QList<DemoGroup>& DemoGroups() {
    // Built from the accounts at the first call and then kept, so an account added later can sign
    // in but is not a member.
    static const QList<DemoGroup> groups = [] {
        DemoGroup all{501, QStringLiteral("沃澜演示群"), {}};
        for (const DemoAccount& a : DemoAccounts())
            all.members.append(a.uid);
        return QList<DemoGroup>{all};
    }();
    return groups;
}

const DemoGroup* DemoGroupById(uint32_t id) {
    return findById(DemoGroups(), &DemoGroup::id, id);
}

QByteArray DemoOrgXml() {
    struct Dept {
        int id;
        const char* name;
    };
    // These numbers have to match DemoAccount::department. An account whose department is not
    // listed here is left out of the XML without any error.
    const Dept depts[] = {{10, "总经办"}, {11, "研发部"}, {12, "行政部"}};
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?>\n<org a=\"7\" b=\"沃澜演示公司\">\n");
    for (const Dept& d : depts) {
        xml += QStringLiteral(" <d a=\"%1\" b=\"%2\" c=\"1\">\n").arg(d.id).arg(escapeXml(QString::fromUtf8(d.name)));
        // Goes through all accounts once per department, which nests each user under the right one
        // and keeps the list's order within it.
        for (const DemoAccount& a : DemoAccounts())
            if (a.department == d.id)
                xml += QStringLiteral(
                           "  <u a=\"%1\" b=\"%2\" c=\"1\" d=\"1\" i=\"%3\" n=\"%4\" j=\"%5\" k=\"%6\" l=\"%7\" "
                           "m=\"%8\" r=\"%9\"/>\n")
                           .arg(QString::number(a.uid), escapeXml(a.name), QString::number(d.id), escapeXml(a.login),
                                escapeXml(a.workPhone), escapeXml(a.mobile), escapeXml(a.email), escapeXml(a.qq),
                                escapeXml(a.title));
        xml += QStringLiteral(" </d>\n");
    }
    xml += QStringLiteral("</org>\n");
    return gbk(xml);
}

QByteArray UpdateIni() {
    // The version is asked for on each call, so the offered version follows the running build.
    // Lines end in CR LF.
    return QStringLiteral("[vantrelPro]\r\nVERSION=%1\r\nFILE_0=vantrelPro\r\n")
        .arg(CQNUtility::GetVersionString())
        .toLatin1();
}

// The drawing depends only on uid and kind, so repeated calls give the same bytes. The photo route
// relies on this when it compares MD5 digests.
QByteArray DemoPicture(uint32_t uid, const QString& kind) {
    const DemoAccount* account = DemoAccountByUid(uid);
    // An avatar is 96 pixels square and a card picture 160; 0 marks an unknown kind and leads to
    // the empty result below.
    const int size = kind == QLatin1String("Avatar") ? 96 : kind == QLatin1String("Picture") ? 160 : 0;
    if (!account || !size)
        return {};
    // A head and shoulders on a colour of the user's own (no pink or red: that reads as the
    // default picture of a woman): drawn, so no font is needed.
    static const QColor colours[] = {QColor(0x3a8ed8), QColor(0xd9a02b), QColor(0x4caf7a), QColor(0x9b6dd6)};
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it to transparent also keeps the corners
    // outside the rounded square see-through.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The divisor has to equal the number of colours. Uid 1000 leaves 0 and takes the first,
        // 1003 leaves 3 and takes the last, and peer 2001 shares the second with 1001.
        p.setBrush(colours[account->uid % 4]);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 8.0, size / 8.0);
        p.setBrush(QColor(255, 255, 255, 235));
        p.drawEllipse(QPointF(size * 0.5, size * 0.38), size * 0.18, size * 0.18);
        // The shoulders run past the lower edge and are cut off there. At size 96 the ellipse goes
        // from about y 59.5 to 107.5, so its upper part is what shows.
        p.drawEllipse(QRectF(size * 0.2, size * 0.62, size * 0.6, size * 0.5));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// An unknown uid still gives a well-formed document, an org element with no user in it, and
// signatureOf is then not called. The signature is passed in as a function because the one in use
// comes from the messaging server, not from the account list.
QByteArray DemoUserCard(uint32_t uid, const std::function<QString(uint32_t)>& signatureOf) {
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?>\n<org>");
    if (const DemoAccount* a = DemoAccountByUid(uid))
        xml +=
            QStringLiteral("<u a=\"%1\" b=\"%2\" j=\"%3\" k=\"%4\" l=\"%5\" m=\"%6\" n=\"%7\" i1=\"\" i2=\"\" p=\"\" "
                           "r=\"%8\">%9</u>")
                .arg(QString::number(a->uid), escapeXml(a->name), escapeXml(a->workPhone), escapeXml(a->mobile),
                     escapeXml(a->email), escapeXml(a->qq), escapeXml(a->login), escapeXml(a->title),
                     escapeXml(signatureOf(a->uid)));
    return gbk(xml + QStringLiteral("</org>\n"));
}

// The handlers run after this function has returned. They keep their own copies of log and the
// page builders but hold messaging by reference, so messaging has to live as long as the web
// server answers requests.
void Serve(testsupport::FakeWebServer& web, DemoMessaging& messaging, std::function<void(const QString&)> log) {
    // A line per request: the method and the path, never the query or the body.
    auto logged = [log](testsupport::FakeWebServer::Handler handler) {
        return [log, handler](const httplib::Request& req, httplib::Response& res) {
            handler(req, res);
            // Logged after the handler has run, when the status is known. httplib leaves the
            // status at -1 until a handler sets one and then sends 200, so -1 is written as 200.
            log(QStringLiteral("http %1 %2 -> %3")
                    .arg(QString::fromStdString(req.method), QString::fromStdString(req.path))
                    .arg(res.status == -1 ? 200 : res.status));
        };
    };
    const auto page = [](const QString& html) {
        // The page is converted to UTF-8 once, when the route is registered, and the same bytes
        // answer every request. It suits pages that depend neither on the user nor on the time.
        return [body = utf8(html)](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/html; charset=utf-8");
        };
    };
    // The pages of the signed-in user; without a sign-in, the login page.
    const auto signedInPage = [](std::function<QString(const DemoAccount&, const httplib::Request&)> make) {
        // Here the page is made anew for each request, so it shows the current state. The builder
        // gets an account by reference and need not check for null.
        return [make](const httplib::Request& req, httplib::Response& res) {
            const DemoAccount* me = signedIn(req);
            if (!me) {
                res.set_redirect("/vantrel/default/login");
                return;
            }
            res.set_content(utf8(make(*me, req)), "text/html; charset=utf-8");
        };
    };

    web.onGet("/vantrel/api/update/FILE_NAME/update.ini", logged([](const httplib::Request&, httplib::Response& res) {
                  const QByteArray ini = UpdateIni();
                  res.set_content(ini.toStdString(), "text/plain");
              }));
    web.onGet("/vantrel/default/login", logged(page(LoginPage())));
    web.onPost("/vantrel/default/signin", logged([log](const httplib::Request& req, httplib::Response& res) {
                   // The body is read as a URL-encoded form; FullyDecoded turns percent sequences
                   // back into characters before the comparison.
                   const QUrlQuery form(QString::fromStdString(req.body));
                   const QString user = form.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded);
                   const QString password = form.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
                   for (const DemoAccount& a : DemoAccounts()) {
                       if (a.login == user && a.password == password) {
                           log(QStringLiteral("oa login accepted: %1 (%2)").arg(a.login).arg(a.uid));
                           // This is the cookie signedIn reads. Path=/ makes the browser send it
                           // with every path of the site, not just those beside the sign-in page.
                           res.set_header("Set-Cookie", "demo_uid=" + std::to_string(a.uid) + "; Path=/");
                           res.set_redirect("/vantrel/default/portal");
                           return;
                       }
                   }
                   log(QStringLiteral("oa login refused: %1").arg(user));
                   // A refusal is an ordinary page with status 200 whose script reports
                   // LOGIN_FAILED to the window hosting the browser. No cookie is set.
                   res.set_content("<html><head><meta charset=\"utf-8\"></head><body><script>"
                                   "window.external.OA_SMS('用户名或密码错误', '', 'LOGIN_FAILED');"
                                   "</script></body></html>",
                                   "text/html; charset=utf-8");
               }));
    web.onGet("/vantrel/default/portal",
              logged(signedInPage([&messaging](const DemoAccount& me, const httplib::Request&) {
                  return PortalPage(me, messaging.Signature(me.uid));
              })));
    web.onGet("/vantrel/default/notification", logged(page(NotificationPage())));
    // The desktop notes: the portal's add_note and update_note store them; a note added stays on
    // the desktop and opens again at the next sign-in. One list for the whole demo.
    testsupport::FakeNoteService notes(web, true, [log](const std::string& method, const std::string& path) {
        log(QStringLiteral("http %1 %2 -> 200").arg(QString::fromStdString(method), QString::fromStdString(path)));
    });
    // The portal tells of every call the client makes into it; the log line is the record.
    web.onGet(R"(/vantrel/default/call/.*)",
              logged([](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); }));
    web.onGet("/vantrel/api/online", logged([&messaging](const httplib::Request&, httplib::Response& res) {
                  std::string json = "[";
                  for (uint32_t uid : messaging.Online()) {
                      // Anything longer than the opening bracket means a uid is already there, so
                      // the comma goes only between entries: "[1000,1002]", or "[]" when nobody is
                      // online.
                      if (json.size() > 1)
                          json += ',';
                      json += std::to_string(uid);
                  }
                  res.set_content(json + "]", "application/json");
              }));
    // The status each signed-in user chose in the client (online, busy, away): its portal posts it,
    // the other portals show it in their trees.
    web.onGet("/vantrel/api/status", logged([&messaging](const httplib::Request&, httplib::Response& res) {
                  QJsonObject statuses;
                  // Kept in a variable so that both iterators below belong to the same hash.
                  const QHash<uint32_t, int> all = messaging.Statuses();
                  for (auto it = all.constBegin(); it != all.constEnd(); ++it)
                      statuses.insert(QString::number(it.key()), it.value());
                  res.set_content(QJsonDocument(statuses).toJson(QJsonDocument::Compact).toStdString(),
                                  "application/json");
              }));
    web.onPost("/vantrel/api/status", logged([&messaging, log](const httplib::Request& req, httplib::Response& res) {
                   const DemoAccount* me = signedIn(req);
                   const QUrlQuery form(QString::fromStdString(req.body));
                   bool number = false;
                   const int status = form.queryItemValue(QStringLiteral("status")).toInt(&number);
                   // The order of the tests matters: me is checked before its uid is used, and
                   // SetStatus runs only for a number from 0 to 2. If SetStatus returns false, the
                   // answer is 403 as well.
                   if (!me || !number || status < 0 || status > 2 || !messaging.SetStatus(me->uid, status)) {
                       res.status = 403;
                       return;
                   }
                   log(QStringLiteral("oa status of %1: %2").arg(me->uid).arg(status));
                   res.set_content("+OK", "text/plain");
               }));
    web.onGet(R"(/vantrel/api/org/MD5/(.*))", logged([](const httplib::Request& req, httplib::Response& res) {
                  const QByteArray zip = orgZip();
                  // toHex writes lower-case digits and the comparison is exact, so a digest in
                  // capitals counts as different and gets the whole archive.
                  const std::string digest =
                      QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex().toStdString();
                  // The cached archive is still the current one: an empty answer.
                  if (req.matches.size() > 1 && req.matches[1] == digest) {
                      res.set_content("", "text/plain");
                      return;
                  }
                  res.set_content(zip.toStdString(), "application/zip");
              }));
    web.onGet(R"(/vantrel/api/photo/UID/(\d+)/KEY/(\w*)/MD5/(\w*))",
              logged([](const httplib::Request& req, httplib::Response& res) {
                  // The route's three parts are the uid, the kind and the digest of the copy the
                  // client holds. An empty digest also matches the route; it equals no MD5, so the
                  // picture is sent.
                  const QByteArray png = DemoPicture(matchedUid(req, 1), QString::fromStdString(req.matches[2]));
                  if (png.isEmpty()) {
                      res.set_content("-ERR no picture", "text/plain");
                      return;
                  }
                  // The client's copy is current: "+OK" leaves it in place.
                  if (QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex().toStdString() == req.matches[3]) {
                      res.set_content("+OK", "text/plain");
                      return;
                  }
                  res.set_content(png.toStdString(), "image/png");
              }));
    // The uid may be followed by a comma and more digits, which are accepted and ignored:
    // "UID/1001,5" gives the card of 1001.
    web.onGet(R"(/vantrel/api/usercard/UID/(\d+)(,\d*)?)",
              logged([&messaging](const httplib::Request& req, httplib::Response& res) {
                  const QByteArray card =
                      DemoUserCard(matchedUid(req, 1), [&messaging](uint32_t uid) { return messaging.Signature(uid); });
                  res.set_content(card.toStdString(), "text/xml; charset=gbk");
              }));
    web.onGet(R"(/vantrel/api/count/TYPE/.*)", logged([](const httplib::Request&, httplib::Response& res) {
                  res.set_content(kCounters, "text/plain");
              }));
    web.onGet("/vantrel/api/weather", logged([](const httplib::Request&, httplib::Response& res) {
                  res.set_content(weatherXml().toStdString(), "text/xml; charset=gbk");
              }));

    // Uploads of the chat windows. A voice message (upload mode 1 from a chat window, 2 from an OA
    // page) goes to the peer's portal, which hands it to its client as a page message; a picture
    // of a chat text (mode 3) and an offline file (no mode) are answered with their id alone, by
    // which the peer's client fetches them. The receiver of an offline file learns of it from the
    // messaging server once the sender's notice comes.
    auto uploads = std::make_shared<Uploads>(messaging);
    web.onPost("/vantrel/api/upload", logged([uploads, log](const httplib::Request& req, httplib::Response& res) {
                   const DemoAccount* me = signedIn(req);
                   // A missing or unreadable DEST_UID becomes 0, which matches no account, so the
                   // request ends in the 403 below.
                   const DemoAccount* to = DemoAccountByUid(
                       uint32_t(std::strtoul(req.get_file_value("DEST_UID").content.c_str(), nullptr, 10)));
                   if (!me || !to || !req.has_file("Vantrel[attachment]")) {
                       res.status = 403;
                       return;
                   }
                   const httplib::MultipartFormData file = req.get_file_value("Vantrel[attachment]");
                   // The client names its local path; only the file's own name is kept.
                   QString name = QString::fromStdString(file.filename);
                   // Without a slash lastIndexOf gives -1, and the 1 added makes it 0, so the
                   // whole name is kept. "/tmp/a.png" becomes "a.png".
                   name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
                   const QByteArray bytes = QByteArray::fromStdString(file.content);
                   // atoi gives 0 for an absent field, and that is how an upload without a mode
                   // reaches the offline file branch.
                   const int mode = std::atoi(req.get_file_value("UPLOAD_MODE").content.c_str());
                   QString reply;
                   QString kind;
                   if (mode == 1 || mode == 2) {
                       const int duration = std::atoi(req.get_file_value("DURATION").content.c_str());
                       // The sender gets the same marked token that waits for the receiver, for
                       // example "+OK [vm]1|a.amr|2500[/vm]", so both sides name the file alike.
                       reply = QStringLiteral("[vm]") + uploads->AddVoice(*me, to->uid, name, bytes, duration) +
                               QStringLiteral("[/vm]");
                       kind = QStringLiteral("voice message");
                   } else if (mode == 0) {
                       reply = QString::number(uploads->AddOfflineFile(*me, to->uid, name, bytes));
                       kind = QStringLiteral("offline file ") + reply;
                   } else {
                       // Neither the receiver's portal nor the messaging server is told here. The
                       // sender has to pass on the id from the reply for the peer to fetch the
                       // file.
                       reply = QString::number(uploads->Add(name, bytes));
                       kind = QStringLiteral("attachment ") + reply;
                   }
                   log(QStringLiteral("oa upload %1 -> %2: %3 bytes, %4")
                           .arg(me->uid)
                           .arg(to->uid)
                           .arg(file.content.size())
                           .arg(kind));
                   res.set_content(utf8(QStringLiteral("+OK ") + reply), "text/plain; charset=utf-8");
               }));
    // The personal file folder: files the file-manager extension handed to the client.
    web.onPost("/general/file_folder/upload.php", logged([log](const httplib::Request& req, httplib::Response& res) {
                   if (!req.has_file("ATTACHMENT")) {
                       res.status = 400;
                       return;
                   }
                   const httplib::MultipartFormData file = req.get_file_value("ATTACHMENT");
                   // The content is not kept; the size in the log is what remains of this upload.
                   log(QStringLiteral("oa file folder upload: %1 bytes").arg(file.content.size()));
                   res.set_content("+OK", "text/plain");
               }));
    web.onGet("/vantrel/api/pagemsg", logged([uploads](const httplib::Request& req, httplib::Response& res) {
                  const DemoAccount* me = signedIn(req);
                  // Collecting the messages also clears them, so this GET changes state. Without a
                  // sign-in the answer is an empty array rather than an error, so a polling page
                  // can parse it either way.
                  res.set_content(me ? uploads->Take(me->uid).toStdString() : std::string("[]"), "application/json");
              }));
    // A message the user wrote in the portal: its receiver's portal hands it on.
    web.onPost("/vantrel/api/pagemsg", logged([uploads, log](const httplib::Request& req, httplib::Response& res) {
                   const DemoAccount* me = signedIn(req);
                   const QUrlQuery form(QString::fromStdString(req.body));
                   const DemoAccount* to =
                       DemoAccountByUid(form.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUInt());
                   const QString text = form.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
                   if (!me || !to || text.isEmpty()) {
                       res.status = 403;
                       return;
                   }
                   uploads->AddText(*me, to->uid, text);
                   log(QStringLiteral("oa page message %1 -> %2").arg(me->uid).arg(to->uid));
                   res.set_content("+OK", "text/plain");
               }));
    // Encoded once and copied into both download handlers, which declare their error text as gbk.
    const std::string missing = gbk(QStringLiteral("文件不存在")).toStdString();
    web.onGet("/vantrel/im/down.php", logged([uploads, missing](const httplib::Request& req, httplib::Response& res) {
                  const std::optional<QByteArray> bytes =
                      uploads->File(std::atoi(req.get_param_value("ATTACHMENT_ID").c_str()),
                                    QString::fromStdString(req.get_param_value("ATTACHMENT_NAME")));
                  if (!bytes) {
                      res.set_content(missing, "text/plain; charset=gbk");
                      return;
                  }
                  res.set_content(bytes->toStdString(), "application/octet-stream");
              }));
    // Pictures and attachments by id; a refusal (REJECT 1) only tells the server, and gets nothing.
    web.onGet(R"(/vantrel/api/down/ID/(\d+)(?:/REJECT/(\d+))?)",
              logged([uploads, missing](const httplib::Request& req, httplib::Response& res) {
                  const std::optional<QByteArray> bytes = uploads->File(int(matchedUid(req, 1)));
                  // Tested before the refusal, so refusing an unknown id gives 404 too. A refused
                  // file stays in the store.
                  if (!bytes) {
                      res.status = 404;
                      res.set_content(missing, "text/plain; charset=gbk");
                      return;
                  }
                  if (req.matches.size() > 2 && req.matches[2] == "1") {
                      res.set_content("+OK", "text/plain");
                      return;
                  }
                  res.set_content(bytes->toStdString(), "application/octet-stream");
              }));

    // The groups' pages, which the group window shows.
    auto messages = std::make_shared<GroupMessages>();
    // Finds the group for the handlers below and answers 404 for an unknown one, so they receive a
    // valid group. It reads match 1, so a route using it must have the group id as its first
    // bracketed part.
    const auto groupPage = [](std::function<void(const DemoGroup&, httplib::Response&)> make) {
        return [make](const httplib::Request& req, httplib::Response& res) {
            const DemoGroup* group = DemoGroupById(matchedUid(req, 1));
            if (!group) {
                res.status = 404;
                return;
            }
            make(*group, res);
        };
    };
    // Captured by name: clang 14, which checks every source alone, cannot capture a structured binding.
    for (const auto& [kind, history] : {std::pair{"MsgList", false}, std::pair{"MsgHistory", true}})
        web.onGet(std::string("/vantrel/group/") + kind + R"(/MSG_GROUP_ID/(\d+))",
                  logged(groupPage([history = history](const DemoGroup& group, httplib::Response& res) {
                      res.set_content(utf8(GroupMessagePage(group, history)), "text/html; charset=utf-8");
                  })));
    web.onGet(R"(/vantrel/group/UserList/MSG_GROUP_ID/(\d+))",
              logged(groupPage([&messaging](const DemoGroup& group, httplib::Response& res) {
                  // The online list is asked for on each request, so reloading the page shows who
                  // is signed in now.
                  res.set_content(utf8(GroupMemberPage(group, messaging.Online())), "text/html; charset=utf-8");
              })));
    web.onGet(
        R"(/vantrel/group/Remark/GROUP_ID/(\d+))", logged(groupPage([](const DemoGroup& group, httplib::Response& res) {
            const QString remark = QStringLiteral("+OK 群组公告： 欢迎加入%1。群组主题：演示 群组简介：%2的全体同事。")
                                       .arg(group.name, QStringLiteral("沃澜演示公司"));
            // Sent as GB18030 bytes, while the HTML pages of the groups are UTF-8, so the encoding
            // and the declared charset have to be changed together.
            res.set_content(gbk(remark).toStdString(), "text/plain; charset=gbk");
        })));
    web.onGet(R"(/vantrel/group/Messages/MSG_GROUP_ID/(\d+))",
              logged(groupPage([messages](const DemoGroup& group, httplib::Response& res) {
                  res.set_content(messages->Json(group.id).toStdString(), "application/json");
              })));
    // Does not use groupPage because it also needs the request, for the sender and the text. An
    // unknown group therefore gives 403 here, the same answer as for someone who is not signed in
    // or not a member.
    web.onPost(R"(/vantrel/group/Send/MSG_GROUP_ID/(\d+))",
               logged([messages](const httplib::Request& req, httplib::Response& res) {
                   const DemoAccount* me = signedIn(req);
                   const DemoGroup* group = DemoGroupById(matchedUid(req, 1));
                   // The null checks come first because the membership test uses both pointers.
                   if (!me || !group || !group->members.contains(me->uid)) {
                       res.status = 403;
                       return;
                   }
                   const QUrlQuery form(QString::fromStdString(req.body));
                   messages->Add(group->id, *me, form.queryItemValue(QStringLiteral("html"), QUrl::FullyDecoded));
                   res.set_content("+OK", "text/plain");
               }));
}

} // namespace fakeoa
