/*
 * Builds the web and text panels around a group conversation and feeds them from the OA server.
 * The message page and the member list are browser views laid over a placeholder control, while
 * the notice panel fetches a remark as text, takes it apart and shows it in a read-only box.
 * CGroupMemInfo stacks notice above members and starts the remark's loading when it is given a
 * group id. The browser views are made in OnInitDialog, so resize handlers wait for m_initialised,
 * and Navigate runs the initialisation itself if it has not happened yet.
 */
#include "chat/group_panels.h"

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/png_button.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// CGroupState::Tab in the header compares with the literal 13501, so the two have to change
// together.
constexpr int kNotice = 13501;
constexpr int kIntroduction = 13502;
constexpr uint32_t WM_FLUSH_PENDING = 2024;

// Each marker is five characters long. ParseGroupRemark counts on that in its offset of 6 and its
// limit of 13, so a marker of another length needs both numbers changed.
const QString kNoticeMarker = QStringLiteral("群组公告：");
const QString kTopicMarker = QStringLiteral("群组主题：");
const QString kIntroMarker = QStringLiteral("群组简介：");

// The label carries id 1019, the same id the OnInitDialog methods hand to CreateFromStatic to name
// the place of the browser view.
QLabel* placeholder(QWidget* dialog) {
    auto* label = new QLabel(dialog);
    platform::SetDlgItemId(label, 1019);
    label->setGeometry(dialog->rect());
    return label;
}

// The text starts 30 pixels in, which leaves room for the icon the callers draw at 3,3. The width
// is held at zero or more for a panel narrower than that.
void drawHeaderText(QPainter* p, int width, int height, const QString& text) {
    p->setPen(QColor::fromRgb(CCustChildDialog::kTextColour));
    p->setFont(CQNUtility::MakeFont(12, 400));
    p->drawText(QRect(30, 0, std::max(0, width - 30), height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                text);
}

} // namespace

// Starts from the previous remark, so a part the new answer does not contain keeps its old text.
// For a group an empty or unmarked body therefore leaves the earlier notice on show, while for a
// discussion group it blanks the text.
GroupRemark ParseGroupRemark(int kind, const QString& body, const GroupRemark& previous) {
    GroupRemark r = previous;
    // The first four characters of an answer are dropped, and one starting with -ERR gives no text
    // at all. A body shorter than four characters also gives an empty string.
    r.shown = body.startsWith(QLatin1String("-ERR")) ? QString() : body.mid(4);
    // A discussion group has only a topic: the whole text is shown and no markers are looked for.
    if (kind == 1)
        return r;
    const qsizetype p = body.indexOf(kNoticeMarker);
    // The marker and the character after it are skipped.
    const QString rest = p >= 0 ? body.mid(p + 6) : QString();
    // Without a notice marker rest is empty, so this search fails too and both parts stay as they
    // were.
    const qsizetype q = rest.indexOf(kTopicMarker);
    if (q >= 0) {
        r.notice = rest.left(q);
        // The introduction keeps its topic marker at the front, and the line break put before the
        // introduction marker sets topic and introduction on separate lines.
        r.introduction = rest.mid(q);
        r.introduction.replace(kIntroMarker, QChar(10) + kIntroMarker);
        // Two bare markers and the line break make 5 + 1 + 5 = 11 characters, so up to two more
        // still count as no information and give way to the placeholder text.
        if (r.introduction.size() <= 13)
            r.introduction = QStringLiteral("        暂无信息");
    }
    if (r.notice.isEmpty())
        r.notice = QStringLiteral("        暂无公告");
    r.shown = r.notice;
    return r;
}

// Emoticon numbers map by their distance from 21100: src="21105" becomes emo_5.gif. The pattern
// includes the closing quote, so a longer number that merely begins with these digits is left
// alone.
QString GroupPageHtml(const QString& html) {
    QString out = html;
    for (int i = 0; i < 90; ++i)
        out.replace(QStringLiteral("src=\"%1\"").arg(21100 + i),
                    QStringLiteral("src=\"/static/images/face/qq/emo_%1.gif\" width=22 height=22").arg(i));
    return out;
}

// --- views and the message page -------------------------------------------------------------

void CGroupChatDisplayHtmlView::RefreshMessages() {
    CallJScript0(QStringLiteral("refreshMsg"));
}

CGroupChatDisplay::CGroupChatDisplay(ViewContext views, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_views(std::move(views)) {
    SetMargins(1, 1, 0, 0);
    placeholder(this);
}

bool CGroupChatDisplay::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    m_view = new CGroupChatDisplayHtmlView(m_views, this);
    m_view->CreateFromStatic(1019, this);
    m_hostedChild = m_view;
    FitHostedChild();
    return true;
}

// The view is inset by 2 pixels on each side. Setting the geometry only when it differs spares the
// browser a needless layout.
void CGroupChatDisplay::FitHostedChild() {
    if (m_view && m_view->geometry() != rect().adjusted(2, 2, -2, -2))
        m_view->setGeometry(rect().adjusted(2, 2, -2, -2));
}

intptr_t CGroupChatDisplay::onMessage(platform::Message& m) {
    // The page has loaded: nothing to take here.
    if (m.msg == WM_FLUSH_PENDING)
        return 0;
    return CCustChildDialog::onMessage(m);
}

// The view exists only once OnInitDialog has run, so a call that comes earlier initialises the
// panel first.
void CGroupChatDisplay::Navigate(const QString& url) {
    if (!m_initialised)
        OnInitDialog();
    m_view->Navigate2(url);
}

// Hands the group id and the converted HTML to the page's own script. Before the view exists the
// message is dropped without a word, so a caller has to open the page first.
void CGroupChatDisplay::SendGroupSms(const QString& html) {
    if (m_view)
        m_view->CallJScript2(QStringLiteral("sendGroupSMS"), QString::number(m_groupId), GroupPageHtml(html));
}

// --- notice, topic and introduction ---------------------------------------------------------

CGroupState::CGroupState(QWidget* parent, int kind, OaServerSource oaServer)
    : CCustChildDialog(kTemplateId, parent), m_kind(kind), m_oaServer(std::move(oaServer)) {
    m_box = new QTextEdit(this);
    m_box->setReadOnly(true);
    m_box->setAcceptRichText(false);
    m_box->setFrameShape(QFrame::NoFrame);
    m_box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    platform::SetDlgItemId(m_box, 1115);
    // The server is asked for from m_oaServer inside the call, not when the reader is made, so a
    // changed server counts from the next reading on. Only the result 1 is taken as success.
    m_fetch = [this](const QString& url, QString& body) {
        return CQNUtility::HttpGetText(url, body, m_oaServer.Utf8()) == 1;
    };
}

bool CGroupState::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    if (m_kind == 0) {
        const struct {
            int command, normal, other, x;
            QString text;
        } tabs[] = {{kNotice, 704, 705, 0,
                     CQNUtility::GetLangString(QStringLiteral("GROUP_NOTICE"), QStringLiteral("Not found"))},
                    {kIntroduction, 702, 703, 82,
                     CQNUtility::GetLangString(QStringLiteral("GROUP_INFORMATION"), QStringLiteral("Not found"))}};
        for (const auto& t : tabs) {
            auto* b = new CPngButton(this);
            b->SetPngImages(t.normal, t.other, t.other, t.other);
            b->setGeometry(t.x, 0, 82, 30);
            b->setText(t.text);
            b->SetTextOffset(17, 0);
            b->SetTextColors(0xF2EAD9, 0x7D1C02); // colour references: RGB(217,234,242), RGB(2,28,125)
            platform::SetDlgItemId(b, t.command);
            // The loop variable refers to an array that ends with this function, so the click
            // handler keeps its own copy of the command.
            const int command = t.command;
            connect(b, &QPushButton::clicked, this,
                    [this, command] { command == kNotice ? OnShowNotice() : OnShowIntroduction(); });
            (t.command == kNotice ? m_noticeButton : m_introButton) = b;
            b->show();
            if (m_tooltip.IsWindow())
                m_tooltip.AddTool(b, t.text, b->rect(), t.command);
        }
        // Runs after the loop because OnShowNotice checks only the notice button and then uses
        // both.
        OnShowNotice();
    }
    // Indented text with roomy lines, for the whole box.
    QTextBlockFormat format;
    format.setLeftMargin(100.0 / 15.0);
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    QTextCursor all(m_box->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
    LoadBitmap(m_header, 226);
    GetBitmapSize(m_header, m_headerSize);
    LoadPngResource(520, QStringLiteral("PNG"), m_icon);
    FitHostedChild();
    return true;
}

// Setting plain text replaces the document's content, so the margin and the line height (150
// percent) are merged into the new blocks each time. Changes to this format belong in OnInitDialog
// as well.
void CGroupState::ShowText() {
    // The server's text is shown as text: nothing in it is markup.
    m_box->setPlainText(m_shownText);
    QTextBlockFormat format;
    format.setLeftMargin(100.0 / 15.0);
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    QTextCursor all(m_box->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
}

void CGroupState::FitHostedChild() {
    const int top = m_headerSize.height() > 0 ? m_headerSize.height() : 26;
    // With a header 26 high in a panel 200 high the box starts at 36 and is 154 high, which leaves
    // 10 pixels free above and below it.
    const QRect box(1, top + 10, std::max(0, width() - 2), std::max(0, height() - top - 20));
    if (m_box->geometry() != box)
        m_box->setGeometry(box);
}

void CGroupState::OnDrawForeground(QPainter* p) {
    p->fillRect(rect(), QColor(237, 248, 254));
    const int h = m_headerSize.height() > 0 ? m_headerSize.height() : 26;
    TileBitmap(m_header, *p, QRect(0, 0, width(), h));
    // A group has its two tab buttons on the header, so only a discussion group gets the icon and
    // a drawn title.
    if (m_kind == 1) {
        p->drawImage(3, 3, m_icon);
        drawHeaderText(p, width(), h, QStringLiteral("讨论组主题"));
    }
}

intptr_t CGroupState::onMessage(platform::Message& m) {
    if (m.msg == platform::WM_COMMAND && (m.wParam == uintptr_t(kNotice) || m.wParam == uintptr_t(kIntroduction))) {
        m.wParam == uintptr_t(kNotice) ? OnShowNotice() : OnShowIntroduction();
        return 1;
    }
    return CCustChildDialog::onMessage(m);
}

// Reads the remark and waits for it, then parses it against the texts held so far. A failed
// reading is treated like an empty answer, so whatever part of a body arrived is thrown away.
void CGroupState::LoadRemark(int groupId) {
    const QString server = m_oaServer.Url();
    const QString url =
        m_kind == 0 ? QStringLiteral("%1/vantrel/group/Remark/GROUP_ID/%2").arg(server).arg(groupId)
                    : QStringLiteral("%1/vantrel/im_discuss/group_remark.php?GROUP_ID=%2").arg(server).arg(groupId);
    QString body;
    if (m_fetch && !m_fetch(url, body))
        body.clear();
    const GroupRemark r = ParseGroupRemark(m_kind, body, {m_shownText, m_notice, m_introduction});
    m_shownText = r.shown;
    m_notice = r.notice;
    m_introduction = r.introduction;
    ShowText();
}

// The button of the text on show is disabled and the other enabled, so the pair works as tabs. A
// discussion group has neither button and only the text changes.
void CGroupState::OnShowNotice() {
    if (m_noticeButton) {
        m_noticeButton->setEnabled(false);
        m_introButton->setEnabled(true);
    }
    m_shownText = m_notice;
    ShowText();
}

void CGroupState::OnShowIntroduction() {
    if (m_noticeButton) {
        m_noticeButton->setEnabled(true);
        m_introButton->setEnabled(false);
    }
    m_shownText = m_introduction;
    ShowText();
}

// --- member list ----------------------------------------------------------------------------

CGroupUserList::CGroupUserList(ViewContext views, QWidget* parent, int kind)
    : CCustChildDialog(kTemplateId, parent), m_kind(kind), m_views(std::move(views)) {
    placeholder(this);
}

bool CGroupUserList::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    m_view = new CGroupChatDisplayHtmlView(m_views, this);
    m_view->CreateFromStatic(1019, this);
    m_hostedChild = m_view;
    LoadBitmap(m_header, 226);
    GetBitmapSize(m_header, m_headerSize);
    LoadPngResource(520, QStringLiteral("PNG"), m_icon);
    FitHostedChild();
    return true;
}

void CGroupUserList::FitHostedChild() {
    // The top 30 pixels stay free for the header OnDrawForeground paints.
    const QRect area(0, 30, width(), std::max(0, height() - 30));
    if (m_view && m_view->geometry() != area)
        m_view->setGeometry(area);
}

void CGroupUserList::OnDrawForeground(QPainter* p) {
    const int h = m_headerSize.height() > 0 ? m_headerSize.height() : 26;
    TileBitmap(m_header, *p, QRect(0, 0, width(), h));
    p->drawImage(3, 3, m_icon);
    drawHeaderText(p, width(), h, m_kind == 1 ? QStringLiteral("讨论组成员") : QStringLiteral("群组成员"));
}

void CGroupUserList::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the panel open. The close is posted, not sent, so the parent
    // handles it after this handler has returned.
    event->ignore();
    platform::postMessage(parentWidget(), WM_CLOSE);
}

// --- side panel -----------------------------------------------------------------------------

CGroupMemInfo::CGroupMemInfo(QWidget* parent, int kind, OaServerSource oaServer, ViewContext views)
    : CCustChildDialog(kTemplateId, parent) {
    m_state = new CGroupState(this, kind, std::move(oaServer));
    m_state->SetMargins(1, 1, 0, 0);
    m_users = new CGroupUserList(std::move(views), this, kind);
    m_users->SetMargins(0, 0, 1, 1);
}

bool CGroupMemInfo::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    m_state->show();
    m_users->show();
    FitHostedChild();
    return true;
}

void CGroupMemInfo::FitHostedChild() {
    // The notice panel gets two fifths, rounded down, and the list the rest, so no gap is left: a
    // height of 401 gives 160 and 241.
    const int split = int(double(height()) * 2.0 / 5.0);
    m_state->setGeometry(0, 0, width(), split);
    m_users->setGeometry(0, split, width(), height() - split);
}

// Only the remark is loaded here; the page of the member list has to be navigated separately
// through its view.
void CGroupMemInfo::SetGroupId(int id) {
    m_groupId = id;
    m_state->LoadRemark(id);
}

void CGroupMemInfo::closeEvent(QCloseEvent* event) {
    event->ignore();
    platform::postMessage(parentWidget(), WM_CLOSE);
}

void CGroupChatDisplay::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    // A resize before OnInitDialog has no view to place yet, and OnInitDialog fits it when it is
    // done.
    if (m_initialised)
        FitHostedChild();
}

void CGroupState::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    if (m_initialised)
        FitHostedChild();
}

void CGroupUserList::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    if (m_initialised)
        FitHostedChild();
}

void CGroupMemInfo::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    if (m_initialised)
        FitHostedChild();
}
