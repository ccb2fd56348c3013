// Messages the OA page hands over: one received through the page (pictures fetched, links made
// absolute, voice, location and file markers turned into their display forms, then shown or
// queued like a chat text), and one the user sent from the page (stored only).
//
// The page's own HTML is stored as it comes and sanitised when shown; what is built here around
// a token (attributes, addresses) is escaped here, since the token comes from the peer.

#include "chat/chat.h"
#include "chat/received_files.h"
#include "core/app_messages.h"
#include "core/cust_record.h"
#include "core/markup_escape.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/record_arrays.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "core/xml_document.h"
#include "directory/directory_model.h"
#include "platform/codepage.h"
#include "platform/http.h"
#include "session/message.h"
#include "webview/page_message_record.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <limits>

namespace {

const QString kLinkBegin = QStringLiteral("<a href=\"");
const QString kLinkEnd = QStringLiteral("</a>");
// Voice panels longer than this are drawn at this width: the display is not much wider.
constexpr int64_t kMaxVoicePanelWidth = 400;
// A place's lookup: no byte for this long ends it, and so does this long in all, or an answer
// longer than an address needs.
constexpr int kLookupIdleMs = 2000;
constexpr int kLookupTotalMs = 4000;
constexpr qint64 kMaxLookupReplyBytes = 64 * 1024;
// Page messages of one peer held behind a place being looked up.
constexpr size_t kMaxWaitingPageMessages = 256;

bool Has(const QString& text, const char* begin, const char* end) {
    return text.contains(QLatin1String(begin)) && text.contains(QLatin1String(end));
}

QString Between(const QString& text, const char* begin, const char* end) {
    QString token;
    CQNUtility::ExtractBetween(text, QLatin1String(begin), QLatin1String(end), token);
    return token;
}

// An attribute value between single quotes.
QString EscapeAttribute(const QString& value) {
    return value.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString Percent(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString WithQuery(const QString& address, const QString& query) {
    return address + (address.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query;
}

// Whole seconds, rounded up, of the duration after the token's last bar; a duration that is not
// a number or is negative counts as none, and one beyond 32 bits as the largest.
int64_t VoiceSeconds(const QString& token) {
    bool ok = false;
    const qint64 ms = token.mid(token.lastIndexOf(QLatin1Char('|')) + 1).toLongLong(&ok);
    if (!ok || ms < 0)
        return 0;
    const int64_t bounded = std::min<int64_t>(ms, std::numeric_limits<int32_t>::max());
    return (bounded + 999) / 1000;
}

QString VoicePanel(const QString& token) {
    const int64_t seconds = VoiceSeconds(token);
    const int64_t width = std::min(seconds <= 6 ? 65 + 4 * seconds : seconds + 83, kMaxVoicePanelWidth);
    return QStringLiteral(
               "<div class='vmPanel vmYou' style='width:%1px' action-data='%2'\t\t\t\t\t\t action-type='play'  "
               "title='点击播放'><div class='vmContent'><span class='icoVoice' un='voiceStatus'></span>%3\""
               "</div></div></div>")
        .arg(width)
        .arg(EscapeAttribute(token))
        .arg(seconds);
}

QString LocationBlock(const CMessage::MapService& map, const QString& address) {
    const QString link = WithQuery(map.pageUrl, QStringLiteral("address=%1&output=html").arg(Percent(address)));
    return QStringLiteral("<div  style='font-family: 宋体;font-size:12;color: Black;'> "
                          "我在这里，点击图片打开地图查看我的详细位置。<BR>"
                          "<a href=\"%1\" target=\"_blank\"><img src=\"806\"></a>")
        .arg(link.toHtmlEscaped());
}

QString ReplaceEmoticons(QString text, bool newSet) {
    int position = 0;
    if (newSet) {
        while (CQNUtility::ReplaceEmoticonNames(text, QStringLiteral("[sina"), QStringLiteral("]"), position,
                                                CQNUtility::kNewEmoticonBase)) {
        }
        position = 0;
    }
    while (CQNUtility::ReplaceEmoticonNames(text, QStringLiteral("["), QStringLiteral("]"), position,
                                            CQNUtility::kClassicEmoticonBase)) {
    }
    return text;
}

// Puts the OA server address in front of every link target that has no scheme in its first
// characters. Each link is looked at once where it stands: replacing a relative target
// everywhere in the text would prefix a target that occurs twice twice.
QString MakeLinksAbsolute(QString text, const QString& server) {
    qsizetype from = 0;
    while (true) {
        const qsizetype begin = text.indexOf(kLinkBegin, from);
        if (begin < 0)
            break;
        const qsizetype start = begin + kLinkBegin.size();
        qsizetype end = text.indexOf(kLinkEnd, start);
        if (end < 0)
            break;
        if (!text.mid(start, std::min<qsizetype>(8, end - start)).contains(QStringLiteral("://"))) {
            text.insert(start, server);
            end += server.size();
        }
        from = end + kLinkEnd.size();
    }
    return text;
}

} // namespace

QString CMessage::PageFrame(const QString& inner) {
    return QStringLiteral("<div style='font-size:14dpt;color:#000000;margin-left:10px;'>%1</div>").arg(inner);
}

QString CMessage::PageLocationRequest(const QString& text, const MapService& map) {
    if (Has(text, "[vm]", "[/vm]") || !Has(text, "[lm]", "[/lm]") || map.lookupUrl.isEmpty() || map.pageUrl.isEmpty())
        return {};
    const QString token = Between(text, "[lm]", "[/lm]");
    const qsizetype bar = token.indexOf(QLatin1Char('|'));
    if (bar < 1)
        return {};
    const QString first = token.left(bar);
    const QString second = token.mid(bar + 1).section(QLatin1Char('|'), 0, 0);
    return WithQuery(map.lookupUrl, QStringLiteral("ak=%1&callback=renderReverse&location=%2,%3&output=xml&pois=0")
                                         .arg(Percent(map.key), Percent(first), Percent(second)));
}

QString CMessage::LookUpPageAddress(const QString& request) {
    // The sender's later messages wait for this answer: a map service that trickles it, or sends
    // more than an address needs, is cut off rather than waited for.
    platform::http::Options options;
    options.connectTimeoutMs = kLookupIdleMs;
    options.receiveTimeoutMs = kLookupIdleMs;
    options.maxBodyBytes = kMaxLookupReplyBytes;
    const auto started = std::chrono::steady_clock::now();
    options.progress = [started](qint64, qint64) {
        return std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kLookupTotalMs);
    };
    const platform::http::Response answer = platform::http::get(request, options);
    if (!answer.ok() || answer.status != 200)
        return {};
    // The map service is not the OA server: its answer is UTF-8 whatever the OA server exchanges.
    const QString reply = platform::decodeText(answer.body, platform::Codepage::Utf8);
    CXmlDocument doc;
    if (!doc.LoadXml(reply))
        return {};
    CXmlNodePtr root = doc.GetRootElement();
    if (!root || root->IsNull())
        return {};
    CXmlNodeListPtr children = root->GetChildNodes();
    CXmlNodePtr result = children ? children->FindByName(QStringLiteral("result")) : nullptr;
    if (!result || result->IsNull())
        return {};
    CXmlNodeListPtr resultChildren = result->GetChildNodes();
    CXmlNodePtr address = resultChildren ? resultChildren->FindByName(QStringLiteral("formatted_address")) : nullptr;
    QString text;
    if (!address || address->IsNull() || !address->GetText(text))
        return {};
    return text;
}

CMessage::MapService CMessage::LoadMapService() {
    MapService map;
    QStringList lines;
    if (CQNUtility::LoadIniLines(CQNUtility::GetSettingIniPath(), lines) <= 0)
        return map;
    const QString section = QStringLiteral("Setting");
    map.lookupUrl = CQNUtility::FindIniValue(lines, section, QStringLiteral("MapLookupUrl"), QString());
    map.pageUrl = CQNUtility::FindIniValue(lines, section, QStringLiteral("MapPageUrl"), QString());
    map.key = CQNUtility::FindIniValue(lines, section, QStringLiteral("MapKey"), QString());
    return map;
}

QString CMessage::PageMessageHtml(const QString& text, const MapService& map, const QString& address) {
    if (Has(text, "[vm]", "[/vm]"))
        return PageFrame(VoicePanel(Between(text, "[vm]", "[/vm]")));
    if (Has(text, "[lm]", "[/lm]"))
        return PageFrame(address.isEmpty() || map.pageUrl.isEmpty() ? text : LocationBlock(map, address));
    if (Has(text, "[sina", "]"))
        return PageFrame(ReplaceEmoticons(text, true));
    if (Has(text, "[", "]"))
        return PageFrame(ReplaceEmoticons(text, false));
    return PageFrame(text);
}

void CMessage::OnPageMessage(int uid, PageMessageRecord* record) {
    if (!record)
        return;
    QString text = record->m_text3;
    // Fetched behind the message, within the sender's bounds; the message goes on now.
    if (text.contains(QStringLiteral("[im]")))
        text = m_pictures->Place(uid, text, PictureFolder(uid, false), m_settings.Live().GetOAServerUrl());
    text = MakeLinksAbsolute(text, m_settings.Live().GetOAServerUrl());
    record->m_text3 = text;

    // A peer's messages keep their order: behind one whose place is being looked up, they wait.
    // Past a bound they go on at once, out of order rather than held without end.
    if (const auto waiting = m_pageWaiting.find(uid); waiting != m_pageWaiting.end()) {
        if (waiting->size() < kMaxWaitingPageMessages) {
            waiting->push_back(*record);
            return;
        }
        DeliverPageMessage(uid, *record, QString());
        return;
    }
    const QString request = PageLocationRequest(text, LoadMapService());
    QString address;
    if (!request.isEmpty() && m_locations->Ask(uid, request, &address) == LocationLookup::Answer::Asked) {
        m_pageWaiting[uid].push_back(*record);
        return;
    }
    DeliverPageMessage(uid, *record, address);
}

void CMessage::OnPageLocationFound(int uid) {
    const MapService map = LoadMapService();
    while (true) {
        // Found anew each time: delivering may open a window, and the table may change meanwhile.
        const auto waiting = m_pageWaiting.find(uid);
        if (waiting == m_pageWaiting.end())
            return;
        if (waiting->empty()) {
            m_pageWaiting.erase(waiting);
            return;
        }
        const QString request = PageLocationRequest(waiting->front().m_text3, map);
        QString address;
        if (!request.isEmpty() && m_locations->Ask(uid, request, &address) == LocationLookup::Answer::Asked)
            return;
        const PageMessageRecord next = std::move(waiting->front());
        waiting->pop_front();
        DeliverPageMessage(uid, next, address);
    }
}

void CMessage::DeliverPageMessage(int uid, const PageMessageRecord& record, const QString& address) {
    const QString& text = record.m_text3;
    CUserRecord* user = m_directory.GetUsers().FindByUid(uid);
    // A sender missing from our directory is shown under the name the page gives.
    const QString name = user ? user->GetName() : (record.m_text4.isEmpty() ? QString::number(uid) : record.m_text4);

    if (!Has(text, "[vm]", "[/vm]") && !Has(text, "[lm]", "[/lm]") && Has(text, "[fm]", "[/fm]")) {
        const QString token = Between(text, "[fm]", "[/fm]");
        const QString id = token.section(QLatin1Char('|'), 0, 0);
        // The name names a file we write: a plain name, whatever the peer put in it.
        const QString fileName =
            CQNUtility::PlainFileName(CQNUtility::UrlDecode(token.section(QLatin1Char('|'), 1, 1)));
        bool sizeOk = false;
        const uint64_t size = token.section(QLatin1Char('|'), 2).toULongLong(&sizeOk);
        if (id.isEmpty() || fileName.isEmpty())
            return;
        const QString now = CQNUtility::GetCurrentTimeText();
        if (CChat* chat = FindChat(uid)) {
            const int slot = chat->StartAttachmentDownload(id, fileName, sizeOk ? size : 0);
            if (slot >= 0) {
                if (TakeAlert(uid))
                    chat->ShowAndFlash();
                chat->ShowOfflineFileOffer(slot, now);
            }
            return;
        }
        // An offer as a peer's others are: past the windows offers may bring up, it waits unseen.
        bool waiting = false;
        if (CChat* opened = ChatForOffer(uid, waiting, name)) {
            const int slot = opened->StartAttachmentDownload(id, fileName, sizeOk ? size : 0);
            if (slot >= 0) {
                STRUCT_MSG event;
                event.kind = STRUCT_MSG::KindOfflineFile;
                event.peer = uid;
                event.value = slot;
                event.content = now;
                if (waiting) {
                    event.text = EscapeMarkup(opened->SlotDisplayName(slot), MarkupEscape::HtmlAttribute);
                    if (!user)
                        event.extra = name;
                    QueueEvent(event);
                } else {
                    AppendForWindow(opened, event);
                }
            }
        }
        return;
    }

    const QString html = ReceivedFiles::NeutraliseOpenLinks(PageMessageHtml(text, LoadMapService(), address));
    const QString time = record.TimeText();
    if (CChat* chat = FindChat(uid)) {
        if (TakeAlert(uid))
            chat->ShowAndFlash();
        m_services.database.AddHistory(uid, 0, time, html);
        if (chat->m_takenOnce) {
            chat->ShowReceivedMessage(html, time);
        } else {
            STRUCT_MSG event;
            event.kind = STRUCT_MSG::KindText;
            event.peer = uid;
            event.text = html;
            event.content = time;
            m_notices.PendingEvents().append(event);
        }
    } else {
        // Queued once it is on disk, with its row, so that it need not stay in memory while the
        // chat is not open (as a chat text).
        auto kept = std::make_shared<std::unique_ptr<PageKept>>(std::make_unique<PageKept>());
        (*kept)->uid = uid;
        (*kept)->html = html;
        (*kept)->time = time;
        (*kept)->name = record.m_text4;
        const QPointer<QObject> self(this);
        m_services.database.AddHistoryRow(uid, 0, time, html, [self, kept](HistoryWriter::Kept outcome, qint64 rowId) {
            if (!*kept)
                return;
            (*kept)->rowId = outcome == HistoryWriter::Kept::Stored ? rowId : 0;
            platform::postMessage(self, WM_SESSION_PAGE_KEPT, 0, 0, std::move(*kept));
        });
    }
    TouchRecentContact(uid);
}

void CMessage::OnPageKept(platform::Message& message) {
    const std::unique_ptr<PageKept> kept = message.takeObject<PageKept>();
    if (!kept)
        return;
    // The chat may have been opened while the row was written.
    if (CChat* chat = FindChat(kept->uid)) {
        if (TakeAlert(kept->uid))
            chat->ShowAndFlash();
        if (chat->m_takenOnce) {
            chat->ShowReceivedMessage(kept->html, kept->time);
        } else {
            STRUCT_MSG event;
            event.kind = STRUCT_MSG::KindText;
            event.peer = kept->uid;
            event.text = kept->html;
            event.content = kept->time;
            m_notices.PendingEvents().append(event);
        }
        return;
    }
    QueueEvent(STRUCT_MSG::KindText, kept->uid, kept->html, -1, kept->time, kept->name, kept->rowId);
}

void CMessage::StorePageSentMessage(int uid, const PageMessageRecord* record) {
    if (!record)
        return;
    QString message = record->m_text3;
    const QString face = QStringLiteral("src=\"/static/images/face/");
    message.replace(face, QStringLiteral("src=\"") + m_settings.Live().GetOAServerUrl() +
                              QStringLiteral("/static/images/face/"));
    m_services.database.AddHistory(uid, 1, record->TimeText(), ReceivedFiles::NeutraliseOpenLinks(PageFrame(message)));
    // The chat window does not show it, but its history follows what is stored.
    if (CChat* chat = FindChat(uid))
        chat->OnHistoryRowStored();
}
