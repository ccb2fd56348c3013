/*
 * Shows one user of the directory as a card. ShowUser copies the user's values into members,
 * PushValues hands six of them to the row links, and OnDrawForeground paints the rest. The online
 * state and the photo come later, through a callback and through WM_AVATAR_READY, so both are
 * applied to whatever m_uid names at that moment. Clicks on links, hover buttons and the menu end
 * in OnLinkClicked or OnCommand. The cache thread is configured in the constructor, started in
 * OnInitDialog and stopped first in the destructor. Copy mode and an open QR window both keep the
 * hover buttons hidden.
 */
#include "tools/dlg_card.h"

#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/log_file.h"
#include "core/path_helper.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_web_page.h"
#include "core/setup_data.h"
#include "directory/cache_thread.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"
#include "platform/ui.h"
#include "skin/menu_resource.h"
#include "skin/png_button.h"
#include "tools/dlg_bar.h"
#include "webview/page_links.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStyleHints>
#include <QToolTip>
#include <QUrl>

namespace {

// Colours of the line under the two headings: green while the user is online; otherwise red for
// the user's extra text if there is one, and grey for the plain offline word.
constexpr QRgb kOnlineColour = 0xFF007900;  // RGB(0,121,0)
constexpr QRgb kExtraColour = 0xFFFF0000;   // RGB(255,0,0)
constexpr QRgb kOfflineColour = 0xFFC0C0C0; // RGB(192,192,192)

// The six detail rows, top down: label key, its fallback, the value's link.
struct Row {
    const char* key;
    const char16_t* fallback;
    int link;
};
// The order of the rows is shared by index with the value arrays in CardText and PushValues and
// with RowLink. Moving a row here means moving it in all three, or labels and values part.
constexpr Row kRows[6] = {
    {"CARD_STATIC_DEPT", u"Not found", CDlgCard::kLinkDept},
    {"CARD_STATIC_POST", u"职务", CDlgCard::kLinkPost},
    {"CARD_STATIC_PHONE", u"Not found", CDlgCard::kLinkMobile},
    {"CARD_STATIC_TELNO", u"Not found", CDlgCard::kLinkWorkPhone},
    {"CARD_STATIC_MAIL", u"Not found", CDlgCard::kLinkMail},
    {"CARD_STATIC_QQ", u"Not found", CDlgCard::kLinkQQ},
};
// Row n has its label at 83 + 23 * n and its link two pixels higher: row 3 is labelled at 152 and
// its link starts at 150.
constexpr int kRowTop = 83;
constexpr int kRowStep = 23;
constexpr int kLabelX = 13;
// The value links start right of the longest label the language files give.
constexpr int kValueX = 62;

// The first number is the server's state value, the last a picture resource. The values have gaps
// and do not follow the key numbers: 5 belongs to CARD_LINK_STATE4. A value not listed, such as 3
// or -1, counts as offline.
constexpr CDlgCard::StateLook kStates[] = {
    {0, "CARD_LINK_STATE1", u"浏览器在线", 595}, {1, "CARD_LINK_STATE2", u"手机浏览器在线", 598},
    {2, "CARD_LINK_STATE3", u"PC在线", 596},     {5, "CARD_LINK_STATE4", u"iPhone在线", 599},
    {6, "CARD_LINK_STATE5", u"安卓在线", 597},
};

QString lang(const char* key, const char16_t* fallback) {
    return CQNUtility::GetLangString(QString::fromLatin1(key), QString::fromUtf16(fallback));
}

} // namespace

// A folder given by the services wins over the program's own. The trailing slash is ensured here
// because CacheFolder appends its part directly.
QString CDlgCard::DataFolder() const {
    const QString folder = m_services.dataFolder();
    return CQNUtility::WithSlash(folder.isEmpty() ? CQNUtility::GetDataFolder() : folder);
}

// Tries the services' shared picture first and loads the resource afresh when there is none. The
// painting code tests the result for null before drawing it.
QImage CDlgCard::SharedImage(int id) const {
    if (QImage shared = m_services.sharedImage(id); !shared.isNull())
        return shared;
    QImage image;
    CQNUtility::LoadImageResource(id, QStringLiteral("PNG"), image);
    return image;
}

// --- link -----------------------------------------------------------------------------------------

void CCardLink::mousePressEvent(QMouseEvent* event) {
    // Posted, not called, so the card handles the click after this event has returned. The pointer
    // travels in lParam, and OnLinkClicked only compares it with the card's own links.
    if (event->button() == Qt::LeftButton)
        platform::postMessage(parentWidget(), WM_LINK_CLICKED, 0, reinterpret_cast<intptr_t>(this));
    else
        QLabel::mousePressEvent(event);
}

// Draws the text itself so that a value too long for the row ends in an ellipsis. text() keeps the
// full value.
void CCardLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_colour);
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// --- texts and rules ------------------------------------------------------------------------------

const CDlgCard::StateLook* CDlgCard::LookOfState(int value) {
    // The result points into the static table, so it stays valid and nobody deletes it; null means
    // that the value names no online state.
    for (const StateLook& look : kStates)
        if (look.value == value)
            return &look;
    return nullptr;
}

// Turns an answer of the server into a state value, with -1 for no usable answer. A failed call
// arrives as an invalid QVariant and so gives -1 too. Empty text is caught before the conversion
// because 0 is a real state, the browser's.
int CDlgCard::StateValueOf(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QString)
        return -1;
    const QString text = answer.toString();
    if (text.isEmpty())
        return -1;
    return oasms::ToInt(text);
}

// Builds the card as lines ending in CR LF: name, second line, then the six rows. The copy-mode
// text puts a full-width colon between label and value, the clipboard text nothing: label 职务 and
// value X give "职务：X" and "职务X".
QString CDlgCard::CardText(const Fields& f, bool forClipboard) {
    QString text = f.name + QStringLiteral("\r\n") + f.line2 + QStringLiteral("\r\n");
    const QString values[6] = {f.dept, f.post, f.mobile, f.workPhone, f.email, f.qq};
    const QString separator = forClipboard ? QString() : QStringLiteral("：");
    for (int row = 0; row < 6; ++row)
        text += lang(kRows[row].key, kRows[row].fallback) + separator + values[row] + QStringLiteral("\r\n");
    return text;
}

// Escapes a value for one vCard field. Backslash, comma and semicolon get a backslash before them,
// and CR LF, a lone CR or a lone LF each become one backslash followed by the letter n. The value
// "a;b", CR LF, "c" thus becomes a\;b\nc on a single line.
QString CDlgCard::VCardValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A line break would end the field and let the rest of the value be read as one.
            if (c == QLatin1Char('\r') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QStringLiteral("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

// All values go into one arg call, which fills the places in a single pass: a name that contains
// "%2" stays as it is. With chained calls it would be replaced by the mobile number.
QString CDlgCard::VCardText(const Fields& f) {
    return QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nFN:%1\nTEL;CELL;VOICE:%2\nTEL;WORK;VOICE:%3\n"
                          "EMAIL;PREF;INTERNET:%4\nNOTE:QQ:%5\nTITLE:%6\nEND:VCARD\n")
        .arg(VCardValue(f.name), VCardValue(f.mobile), VCardValue(f.workPhone), VCardValue(f.email), VCardValue(f.qq),
             VCardValue(f.post));
}

bool CDlgCard::IsPlainMailAddress(const QString& address) {
    if (address.isEmpty() || address.contains(QLatin1Char('?')) || address.contains(QLatin1Char('&')) ||
        address.contains(QLatin1String("attach="), Qt::CaseInsensitive))
        return false;
    for (QChar c : address)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Accepts ASCII digits only, where QChar::isDigit would also take the digits of other scripts.
// QQChatUrl relies on this, since it puts the number into the address unescaped. "12345" passes;
// an empty text or "12 345" does not.
bool CDlgCard::IsQQNumber(const QString& qq) {
    if (qq.isEmpty())
        return false;
    for (QChar c : qq)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString CDlgCard::QQChatUrl(const QString& qq) {
    return QStringLiteral("tencent://message/?uin=%1&Site=vantrelPro&Menu=yes").arg(qq);
}

// One opener for the whole process, created at the first call. The reference lets a caller replace
// it, which then holds for every card; with an empty function the mail and QQ links open nothing,
// as OnLinkClicked tests for that.
std::function<bool(const QUrl&)>& CDlgCard::DesktopOpener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// --- the window -----------------------------------------------------------------------------------

CDlgCard::CDlgCard(CardServices services, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_services(std::move(services)),
      m_timers([this](int id) { OnTimer(id); }, this) {
    // Without tracking, Qt reports moves only while a button is held, and mouseMoveEvent could not
    // show its hints and cursors.
    setMouseTracking(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // The geometry is provisional: LayoutLinks places the six row links later. The details link is
    // no row and is hidden in OnInitDialog.
    const auto makeLink = [this](int id) {
        auto* link = new CCardLink(this);
        platform::SetDlgItemId(link, id);
        link->setFont(CQNUtility::MakeFont(12, 400));
        link->setGeometry(kValueX, 0, 10, 16);
        return link;
    };
    m_linkMail = makeLink(kLinkMail);
    m_linkQQ = makeLink(kLinkQQ);
    m_linkDetails = makeLink(kLinkDetails);
    m_linkPost = makeLink(kLinkPost);
    m_linkDept = makeLink(kLinkDept);
    m_linkMobile = makeLink(kLinkMobile);
    m_linkWorkPhone = makeLink(kLinkWorkPhone);

    m_editCopy = new QPlainTextEdit(this);
    platform::SetDlgItemId(m_editCopy, kEditCopy);
    m_editCopy->setReadOnly(true);
    m_editCopy->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_editCopy->setFont(CQNUtility::MakeFont(12, 400));
    m_editCopy->setFrameShape(QFrame::NoFrame);
    m_editCopy->hide();

    // The buttons start hidden and are shown by ShowHoverButtons. Their clicks go through
    // OnCommand, as the menu's choice does, and they take no keyboard focus when clicked.
    const auto makeButton = [this](int id, const char* key, const char16_t* fallback) {
        auto* button = new CPngButton(this);
        platform::SetDlgItemId(button, id);
        button->SetPngImages(799, 799, 799, 799);
        button->SetTextColors(0xFFFFFF, 0xFFFFFF);
        button->SetTextMargin(17);
        button->setText(lang(key, fallback));
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        return button;
    };
    m_btnCopy = makeButton(kCopyCommand, "CARD_COPY", u"名片复制");
    m_btnQr = makeButton(kQrCommand, "CARD_BAR", u"扫二维码");

    // The thread is given addresses of the directory and the log held in m_services, so it has to
    // end before they do; the destructor sees to that. It is set up completely here and runs only
    // from OnInitDialog on.
    m_pCacheThread = std::make_unique<CCacheThread>(m_services.oaServer, &m_services.org, &m_services.log);
    m_pCacheThread->SetKey(QStringLiteral("Picture"));
    m_pCacheThread->m_ownUid = m_services.ownUid;
    m_pCacheThread->m_dataFolder = DataFolder();
    m_pCacheThread->SetNotifyWindow(this);
}

CDlgCard::~CDlgCard() {
    if (m_pCacheThread) {
        // The card is taken off as receiver first, then the thread is destroyed while the card's
        // members still exist. Left to the automatic destruction of members, the thread could
        // still address a card that is partly gone.
        m_pCacheThread->SetNotifyWindow(nullptr);
        m_pCacheThread.reset();
    }
}

// Only makes the card a child inside the given parent; its controls exist since the constructor.
// Qt hides a widget whose parent changes, so the card has to be shown afterwards.
void CDlgCard::Create(QWidget* parent) {
    setParent(parent, Qt::Widget);
    m_created = true;
}

bool CDlgCard::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    m_linkDetails->setText(lang("CARD_STATIC_DETAILS", u"Not found"));
    m_linkDetails->hide();
    CQNUtility::LoadImageResource(800, QStringLiteral("PNG"), m_pRowIcon);
    CQNUtility::LoadImageResource(808, QStringLiteral("PNG"), m_pHeader);
    m_pCacheThread->Start();
    m_timers.SetTimer(kStateTimer, kStateMs);
    // The button rectangles are those of the moment; ShowHoverButtons sets them again once it has
    // given the buttons their real size.
    if (m_tooltip.IsWindow()) {
        m_tooltip.AddTool(m_btnCopy, lang("CARD_COPY_TITLE", u"点击进入名片复制模式"), m_btnCopy->rect(), kCopyCommand);
        m_tooltip.AddTool(m_btnQr, lang("CARD_BAR_TITLE", u"点击打开二维码图片"), m_btnQr->rect(), kQrCommand);
    }
    // No user need be set yet: the links are then placed with empty texts, and the state timer
    // does nothing while m_uid is 0.
    PushValues();
    return true;
}

intptr_t CDlgCard::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_LINK_CLICKED:
        OnLinkClicked(reinterpret_cast<QWidget*>(message.lParam));
        return 0;
    // The message's parameters are not read. A late notice about an earlier user therefore just
    // rereads the folder of the user shown now.
    case WM_AVATAR_READY:
        OnAvatarReady();
        return 0;
    default:
        return CCustChildDialog::onMessage(message);
    }
}

void CDlgCard::Log(const QString& text, int level) const {
    m_services.log.Write(text, level);
}

QString CDlgCard::Label(int row) const {
    return lang(kRows[row].key, kRows[row].fallback);
}

// --- filling --------------------------------------------------------------------------------------

void CDlgCard::ShowUser(int uid) {
    // An unknown uid changes nothing: the card goes on showing the person it had.
    const CElementUser* user = m_services.org.UserById(uid);
    if (!user)
        return;
    // Set before the calls below, because the state query and the cache folder are both made from
    // m_uid.
    m_uid = uid;
    m_parentId = user->GetParent() ? user->GetParent()->GetId() : 0;
    m_sex = user->GetSex();
    // False leaves the tooltip of the post row alone; only UpdateUserInfo sets that one.
    FillValues(*user, false);
    RefreshOnlineState();
    // Shows a photo that is already in the cache at once, or drops the previous user's. The
    // request after it asks for a fetch, whose result is read by the same method.
    OnAvatarReady();
    PostCacheRequest(m_pCacheThread.get(), WM_CACHE_FETCH_PHOTO, uid, this);
    PushValues();
}

void CDlgCard::UpdateUserInfo(int uid) {
    const CElementUser* user = m_services.org.UserById(uid);
    if (!user)
        return;
    // Replaces the texts only; m_uid, sex, parent, online state and photo stay. The uid therefore
    // has to be that of the user the card shows.
    FillValues(*user, true);
    PushValues();
    update();
}

void CDlgCard::FillValues(const CElementUser& user, bool postTool) {
    m_name = user.GetName();
    m_extraText = user.GetExtraText();
    m_line2 = user.GetNText();
    // Two forms of the department: m_dept stands in the row, m_deptPath in its tooltip. Both are
    // cleared first so that nothing of the previous user can remain in the strings passed on.
    m_dept.clear();
    user.GetDepartmentPath(m_dept, 0);
    m_deptPath.clear();
    user.GetDepartmentPath(m_deptPath, 1);
    m_mobile = user.GetMobile();
    m_workPhone = user.GetWorkPhone();
    m_email = user.GetEmail();
    m_qq = user.GetQQ();
    m_post = user.GetTitle();
    // The values above are needed with or without tooltips, so the method leaves only here.
    if (!m_tooltip.IsWindow())
        return;
    SetTool(m_linkDept, kLinkDept, m_deptPath);
    SetTool(m_linkMobile, kLinkMobile, m_mobile);
    SetTool(m_linkWorkPhone, kLinkWorkPhone, m_workPhone);
    SetTool(m_linkMail, kLinkMail,
            lang("CARD_MAIL_TITLE", u"邮箱:%s\n点击发送外部邮件").replace(QStringLiteral("%s"), m_email));
    SetTool(m_linkQQ, kLinkQQ, lang("CARD_QQ_TITLE", u"QQ:%s\n点击QQ交流").replace(QStringLiteral("%s"), m_qq));
    if (postTool)
        SetTool(m_linkPost, kLinkPost, m_post);
    m_tooltip.Activate(true);
}

void CDlgCard::SetTool(QWidget* control, int id, const QString& text) {
    // A card is filled again for each user, so an existing tool gets the new text instead of a
    // second tool on the same control.
    if (m_tooltip.FindTool(control, id))
        m_tooltip.UpdateTipText(text, control, id);
    else
        m_tooltip.AddTool(control, text, control->rect(), id);
}

void CDlgCard::PushValues() {
    const QString values[6] = {m_dept, m_post, m_mobile, m_workPhone, m_email, m_qq};
    for (int row = 0; row < 6; ++row)
        RowLink(row)->setText(values[row]);
    LayoutLinks();
    update();
}

// The row has to be 0 to 5 and counts as in kRows; it is not checked.
CCardLink* CDlgCard::RowLink(int row) const {
    CCardLink* const links[6] = {m_linkDept, m_linkPost, m_linkMobile, m_linkWorkPhone, m_linkMail, m_linkQQ};
    return links[row];
}

void CDlgCard::LayoutLinks() {
    // The values end at the card's right edge, whatever width the panel gives it.
    const int valueWidth = std::max(10, width() - kValueX - 4);
    for (int row = 0; row < 6; ++row) {
        RowLink(row)->setGeometry(kValueX, kRowTop + kRowStep * row - 2, valueWidth, 16);
        m_tooltip.SetToolRect(RowLink(row), kRows[row].link, RowLink(row)->rect());
    }
}

void CDlgCard::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    LayoutLinks();
}

CDlgBar* CDlgCard::Bar() const {
    return m_pBar;
}

// Filled by position, so the order has to match the members of Fields. All are strings: a swapped
// pair would compile and end up in the wrong line of the card.
CDlgCard::Fields CDlgCard::CurrentFields() const {
    return {m_name, m_line2, m_dept, m_post, m_mobile, m_workPhone, m_email, m_qq};
}

// --- online state ---------------------------------------------------------------------------------

void CDlgCard::RefreshOnlineState() {
    // A card that never showed anybody has nobody to ask about.
    if (m_uid == 0)
        return;
    // The callback keeps its own copy of the uid, since the card may show somebody else when the
    // answer comes. The guarded pointer covers a card destroyed meanwhile. m_stateQueryUid is set
    // before the call, so that an answer given during the call is accepted too.
    const int uid = m_uid;
    m_stateQueryUid = uid;
    QPointer<CDlgCard> self(this);
    const auto& call = m_services.callPage;
    const bool asked =
        call && call({QStringLiteral("get_client_type"), QString::number(m_uid), QString::number(m_parentId)},
                     [self, uid](int ok, const QVariant& answer) {
                         if (self)
                             self->ApplyOnlineState(uid, ok ? answer : QVariant());
                     });
    // Without a page caller, or when it refuses the request, no answer is awaited and the user
    // counts as offline at once.
    if (!asked)
        ApplyOnlineState(uid, QVariant());
}

void CDlgCard::ApplyOnlineState(int uid, const QVariant& answer) {
    // An answer about the user shown before is no answer about this one.
    if (uid != m_uid || uid != m_stateQueryUid)
        return;
    const int value = StateValueOf(answer);
    Log(QStringLiteral("用户ID:%1,用户状态：%2").arg(m_uid).arg(value), 4);
    // Assumed online until the lookup fails. The old icon may stay in m_pStateIcon when the user
    // goes offline, because painting asks m_online first.
    m_online = true;
    if (const StateLook* look = LookOfState(value)) {
        m_stateText = lang(look->key, look->fallback);
        m_pStateIcon = SharedImage(look->icon);
    } else {
        m_stateText = lang("CARD_LINK_STATE6", u"离线");
        m_online = false;
    }
    update(kStateArea);
}

// --- picture --------------------------------------------------------------------------------------

QString CDlgCard::CacheFolder() const {
    // For user 42 this is "Cache/42/" below the data folder. It follows m_uid, so it must be asked
    // for again after the user changes.
    return DataFolder() + QStringLiteral("Cache/%1/").arg(m_uid);
}

void CDlgCard::OnAvatarReady() {
    const QString folder = CacheFolder();
    QDir().mkpath(folder);
    QSettings ini(folder + QStringLiteral("setting.ini"), QSettings::IniFormat);
    // At most 511 characters of a setting are used.
    const QString pictureSetting = ini.value(QStringLiteral("Setting/Picture")).toString().left(511);
    const QString deleteSetting = ini.value(QStringLiteral("Setting/PictureDelete")).toString().left(511);
    // The names come from a file anyone may edit: only plain names inside the user's folder.
    const QString picture = CPathHelper::PlainCacheName(pictureSetting);
    const QString doomed = CPathHelper::PlainCacheName(deleteSetting);
    // Emptied before the file is tried, so a missing, refused or unreadable picture leads to the
    // default one and not to the previous user's.
    m_pAvatar = QImage();
    if (!picture.isEmpty() && QFileInfo(folder + picture).isReadable()) {
        const QImage image = CQNUtility::ReadImageFile(folder + picture);
        if (!image.isNull())
            m_pAvatar = image;
    }
    update(kAvatarRect);
    // Tests the setting as read, not the filtered name: a refused name is removed from the
    // settings as well, but deletes no file. If both settings name a.jpg, the file stays because
    // it is the picture in use, and only the delete entry is emptied.
    if (!deleteSetting.isEmpty()) {
        if (!doomed.isEmpty() && doomed != picture)
            QFile::remove(folder + doomed);
        ini.setValue(QStringLiteral("Setting/PictureDelete"), QString());
    }
}

// --- painting -------------------------------------------------------------------------------------

void CDlgCard::OnDrawForeground(QPainter* painter) {
    QPainter& p = *painter;
    p.fillRect(rect(), Qt::white);
    if (!m_pAvatar.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(kAvatarRect, m_pAvatar);
    } else {
        const QImage fallback = SharedImage(m_sex == 0 ? 591 : 592);
        if (!fallback.isNull())
            p.drawImage(kDefaultAvatarRect, fallback);
    }
    // Drawn after the photo, so the header lies on top wherever the two overlap.
    if (!m_pHeader.isNull())
        p.drawImage(QPoint(0, 0), m_pHeader);
    // The icons advance by their own height plus 3, so they keep step with the labels when the
    // icon is 20 pixels high: 20 + 3 is kRowStep.
    if (!m_pRowIcon.isNull())
        for (int row = 0; row < 6; ++row)
            p.drawImage(QPoint(6, 80 + row * (m_pRowIcon.height() + 3)), m_pRowIcon);

    const QFont bold = CQNUtility::MakeFont(12, 700);
    p.setFont(bold);
    p.setPen(Qt::black);
    const int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    p.drawText(QRect(77, 9, 2000, 20), textFlags, m_name);
    p.drawText(QRect(77, 31, 2000, 20), textFlags, m_line2);
    // Worked out here, where the font is at hand, and read by mouseMoveEvent to decide on a hint.
    // With a header 240 wide, a second line of more than 163 pixels counts as long.
    m_line2Long = m_pHeader.width() < 77 + QFontMetrics(bold).horizontalAdvance(m_line2);
    // The icon fills 14 by 14 pixels, both corners included, and moves the text from 75 to 91.
    // Without an icon the text starts at 75. For an offline user the extra text, if there is any,
    // takes the place of the offline word.
    if (m_online && !m_pStateIcon.isNull()) {
        p.drawImage(QRect(QPoint(75, 53), QPoint(88, 66)), m_pStateIcon);
        p.setPen(QColor::fromRgb(kOnlineColour));
        p.drawText(QRect(91, 53, 2000, 20), textFlags, m_stateText);
    } else if (m_online) {
        p.setPen(QColor::fromRgb(kOnlineColour));
        p.drawText(QRect(75, 53, 2000, 20), textFlags, m_stateText);
    } else if (!m_extraText.isEmpty()) {
        p.setPen(QColor::fromRgb(kExtraColour));
        p.drawText(QRect(75, 53, 2000, 20), textFlags, m_extraText);
    } else {
        p.setPen(QColor::fromRgb(kOfflineColour));
        p.drawText(QRect(75, 53, 2000, 20), textFlags, m_stateText);
    }
    p.setFont(CQNUtility::MakeFont(12, 400));
    p.setPen(Qt::black);
    for (int row = 0; row < 6; ++row)
        p.drawText(QRect(kLabelX, kRowTop + kRowStep * row, kValueX - kLabelX, 16), textFlags, Label(row));
}

// --- pointer --------------------------------------------------------------------------------------

void CDlgCard::SetHint(const QString& text) {
    // Mouse moves come in quick succession; the same text again must not reopen the tooltip at
    // each new position.
    if (text == m_hint)
        return;
    m_hint = text;
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(QCursor::pos(), text, this);
}

void CDlgCard::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (kAvatarRect.contains(at)) {
        setCursor(CQNUtility::LoadCursorResource(151));
        SetHint(lang("CARD_IMG_TITLE", u"点击查询用户详细信息"));
    } else if (kLine2Rect.contains(at)) {
        unsetCursor();
        SetHint(m_line2Long ? m_line2 : QString());
    } else {
        SetHint(QString());
        if (m_copyMode && kCopyArea.contains(at))
            setCursor(Qt::IBeamCursor);
        else
            unsetCursor();
    }
    CCustChildDialog::mouseMoveEvent(event);
}

void CDlgCard::enterEvent(QEnterEvent* event) {
    // Qt sends the card no leave event when the pointer moves on to one of its children, so the
    // flag stays set over the hover buttons and they do not vanish under the pointer.
    m_pointerInside = true;
    RefreshHoverButtons();
    CCustChildDialog::enterEvent(event);
}

void CDlgCard::leaveEvent(QEvent* event) {
    m_pointerInside = false;
    RefreshHoverButtons();
    SetHint(QString());
    CCustChildDialog::leaveEvent(event);
}

void CDlgCard::hideEvent(QHideEvent* event) {
    // A card hidden under the pointer may get no leave event. Clearing the flag keeps it from
    // coming back with its buttons shown.
    m_pointerInside = false;
    RefreshHoverButtons();
    CCustChildDialog::hideEvent(event);
}

void CDlgCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (kAvatarRect.contains(event->position().toPoint())) {
            // The second press of a double click comes as a press too: one page per double click.
            const bool second =
                m_avatarPressTime && event->timestamp() - m_avatarPressTime <=
                                         quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            if (!second)
                OpenInfoPage();
            // Zero means that no earlier press counts, hence the minimum of 1 for a real time.
            // With an interval of 400, a press at 1000 opens the page, one at 1300 does not and
            // resets to 0, and one at 1500 opens it again.
            m_avatarPressTime = second ? 0 : std::max<quint64>(event->timestamp(), 1);
        }
        EndCopyMode();
    }
    CCustChildDialog::mousePressEvent(event);
}

void CDlgCard::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click opened the page already; the double click opens no other.
    event->accept();
}

void CDlgCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        OnCardMenu(event->globalPosition().toPoint());
    CCustChildDialog::mouseReleaseEvent(event);
}

bool CDlgCard::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // Copy mode lasts as long as the editor has the focus. The event is only watched here and
    // still goes on to the base class.
    if (receiver == m_editCopy && event->type() == QEvent::FocusOut && m_copyMode)
        EndCopyMode();
    return CCustChildDialog::PreTranslateMessage(receiver, event);
}

void CDlgCard::OpenInfoPage() {
    if (m_uid == 0)
        return;
    const QString url = QStringLiteral("%1/vantrel/default/userinfo/UID/%2").arg(m_services.oaServer.Url()).arg(m_uid);
    CQNUtility::OpenWebPageWindow(url, CQNUtility::SW_SHOWNORMAL, 1, kInfoPageWidth, kInfoPageHeight, 0, 1);
}

void CDlgCard::OnCardMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setTitle(QStringLiteral("IDR_MENU_CARD"));
    // The command travels as the action's data. A result of 0 from the menu stands for no choice,
    // so a command added here must not be 0.
    menu.addAction(QStringLiteral("复制用户信息到剪贴板"))->setData(kCopyCardCommand);
    // Bottom-aligned at the click: the menu opens upwards.
    if (const int command = TrackMenuUpwards(menu, globalPos, m_trackMenu))
        OnCommand(command);
}

void CDlgCard::OnCommand(int id) {
    switch (id) {
    case kCopyCommand:
        OnCopyMode();
        break;
    case kQrCommand:
        OnQrCard();
        break;
    case kCopyCardCommand:
        OnCopyCard();
        break;
    default:
        break;
    }
}

// --- hover buttons --------------------------------------------------------------------------------

void CDlgCard::OnTimer(int id) {
    // Asks again about whichever user is shown at that moment, so a change of state appears
    // without the card being filled anew.
    if (id == kStateTimer)
        RefreshOnlineState();
}

// Follows Qt's enter, leave and hide notices and the card's own changes, rather than asking the
// display where the pointer is while the card waits.
void CDlgCard::RefreshHoverButtons(bool barClosing) {
    // The buttons need the pointer inside a visible card, no copy mode and no QR window.
    // barClosing lets the window's destroyed signal count it as gone, whether or not the guarded
    // pointer is already empty.
    ShowHoverButtons(m_pointerInside && isVisible() && !m_copyMode && (barClosing || !m_pBar));
}

void CDlgCard::ShowHoverButtons(bool show) {
    const int h = height();
    if (show) {
        // Placed from the bottom edge at each showing, since the height may have changed. Corners
        // are inclusive: on a card 240 high the buttons cover 210 to 234, each 73 wide.
        m_btnCopy->setGeometry(QRect(QPoint(6, h - 30), QPoint(78, h - 6)));
        m_btnQr->setGeometry(QRect(QPoint(85, h - 30), QPoint(157, h - 6)));
        m_tooltip.SetToolRect(m_btnCopy, kCopyCommand, m_btnCopy->rect());
        m_tooltip.SetToolRect(m_btnQr, kQrCommand, m_btnQr->rect());
        m_btnCopy->show();
        m_btnQr->show();
        // On a short card the QQ link gives way to the buttons. It returns when they go, except in
        // copy mode, where all row links stay hidden.
        if (h < kShortCardHeight)
            m_linkQQ->hide();
        return;
    }
    m_btnCopy->hide();
    m_btnQr->hide();
    if (h < kShortCardHeight && !m_copyMode)
        m_linkQQ->show();
}

// --- copy mode, clipboard, QR code ---------------------------------------------------------------

void CDlgCard::OnCopyMode() {
    m_btnCopy->hide();
    m_btnQr->hide();
    const QString text = CardText(CurrentFields(), false);
    m_editCopy->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Only the links need hiding: the editor starts at 70, above the first row at 83, and covers
    // the painted labels and icons. It keeps two pixels free at the left, right and bottom.
    for (int row = 0; row < 6; ++row)
        RowLink(row)->hide();
    m_editCopy->setGeometry(QRect(QPoint(2, 70), QPoint(width() - 3, height() - 3)));
    m_editCopy->show();
    m_editCopy->setFocus(Qt::OtherFocusReason);
    // Set after the focus has moved, since PreTranslateMessage ends the mode at a loss of focus
    // only while this is true.
    m_copyMode = true;
}

void CDlgCard::EndCopyMode() {
    if (!m_copyMode && !m_editCopy->isVisible())
        return;
    for (int row = 0; row < 6; ++row)
        RowLink(row)->show();
    // Hiding the editor can take the focus from it and bring this method in again through
    // PreTranslateMessage, as m_copyMode is still set. Running the steps twice leaves the same
    // state.
    m_editCopy->hide();
    m_copyMode = false;
    RefreshHoverButtons();
}

void CDlgCard::OnCopyCard() {
    // Linux programs read the clipboard's text as Unicode: no code page on the way.
    if (QClipboard* clipboard = QApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(CardText(CurrentFields(), true));
    }
}

void CDlgCard::OnQrCard() {
    m_btnCopy->hide();
    m_btnQr->hide();
    auto* bar = new CDlgBar(nullptr);
    bar->setAttribute(Qt::WA_DeleteOnClose, true);
    // The window closes itself when it loses activation; the guarded pointer forgets it then.
    m_pBar = bar;
    // The card is the connection's context, so Qt drops the connection if the card goes first; the
    // window has no parent and may outlive it.
    connect(bar, &QObject::destroyed, this, [this] { RefreshHoverButtons(true); });
    bar->SetCaption(CDlgBar::CardTitle(m_name));
    // The result is not needed: when the text cannot be encoded, the window shows its own notice
    // in place of the code, so it is opened either way.
    bar->BuildCode(VCardText(CurrentFields()).toUtf8());
    bar->show();
    // Opened as the active window: its closing on losing activation is what takes it away when
    // the person turns to another window; never activated, it stayed over them all.
    bar->raise();
    bar->activateWindow();
}

// --- links ----------------------------------------------------------------------------------------

void CDlgCard::OnLinkClicked(QWidget* link) {
    if (link == m_linkMail) {
        if (m_email.isEmpty())
            return;
        // With the mail privilege the address goes to the OA server's own mail page, otherwise to
        // the desktop's mail program.
        if (m_services.mailPrivilege()) {
            // Percent-encoding keeps an "&" in the address inside its parameter, so this way needs
            // no IsPlainMailAddress. Both values go into one arg call, which leaves sequences such
            // as the "%40" of an encoded "@" untouched.
            const QString url =
                QStringLiteral("%1/general/email/new/?TO_WEBMAIL=%2")
                    .arg(m_services.oaServer.Url(), QString::fromLatin1(QUrl::toPercentEncoding(m_email)));
            CQNUtility::OpenWebPageWindow(url, CQNUtility::SW_SHOWMAXIMIZED, 1, kMailPageWidth, kMailPageHeight, 0, 1);
            return;
        }
        if (!IsPlainMailAddress(m_email)) {
            Log(QStringLiteral("CDlgCard: mail address of %1 not handed to the mail program: \"%2\"")
                    .arg(m_uid)
                    .arg(m_email),
                3);
            return;
        }
        // Put together from scheme and path instead of being parsed from one string, so the
        // address is taken as the path alone.
        QUrl url;
        url.setScheme(QStringLiteral("mailto"));
        url.setPath(m_email);
        if (const auto& open = DesktopOpener())
            open(url);
        return;
    }
    if (link == m_linkQQ) {
        if (m_qq.isEmpty())
            return;
        // Checked before QQChatUrl, which inserts the number as it stands. A refused value is
        // logged and nothing opens.
        if (!IsQQNumber(m_qq)) {
            Log(QStringLiteral("CDlgCard: QQ number of %1 is no number: \"%2\"").arg(m_uid).arg(m_qq), 3);
            return;
        }
        if (const auto& open = DesktopOpener())
            open(QUrl(QQChatUrl(m_qq)));
    }
    // Department, post and phones are texts of the server, not addresses: a click opens nothing.
}
