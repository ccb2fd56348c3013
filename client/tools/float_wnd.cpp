/*
 * Shows waiting reminders and messages in two sorts of tool windows on top of the desktop. A
 * CFloatWnd2 stands for one kind of reminder: a new item count goes through Refresh, which hands
 * the pop-up to the shared reminder stack, repaints it or slides it out, and timers move the
 * window step by step towards its slot. A CFloatWnd holds two counts on two flashing buttons and
 * is visible while their sum is above zero. Clicks in either become WM_APP_EVENT messages to the
 * main window. In display mode 2 counts are stored, but the windows are neither shown nor hidden
 * for them.
 */
#include "tools/float_wnd.h"

#include "core/app_messages.h"
#include "core/cust_record.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/messages.h"
#include "tools/reminder_stack.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace {

// The width also serves as the x of the right edge where the pop-ups stand and behind which they
// slide out.
int screenWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 1024;
}

// The kinds that stand for the session window's own lists: no hide button, no context menu.
bool isSessionKind(int kind) {
    return kind == CFloatWnd2::TypeSummary || kind == CFloatWnd2::TypeReminders || kind == CFloatWnd2::TypeSender ||
           kind == CFloatWnd2::TypeGroups;
}

// Marks a look whose icon is the sender's own picture. Being negative it can't be mixed up with a
// resource id, and the "*" below likewise stands for the sender's name until LoadContent puts that
// in.
constexpr int kSender = -1;
const QString kSenderName = QStringLiteral("*");

// The office reminders shown with their own text and the generic picture.
struct OfficeKind {
    int kind;
    const char* key;
};
constexpr OfficeKind kOfficeKinds[] = {
    {0, "FLOAT_MESSAGE_TIP100"},  {3, "FLOAT_MESSAGE_TIP103"},  {4, "FLOAT_MESSAGE_TIP104"},
    {6, "FLOAT_MESSAGE_TIP106"},  {8, "FLOAT_MESSAGE_TIP108"},  {9, "FLOAT_MESSAGE_TIP109"},
    {10, "FLOAT_MESSAGE_TIP110"}, {11, "FLOAT_MESSAGE_TIP111"}, {12, "FLOAT_MESSAGE_TIP112"},
    {13, "FLOAT_MESSAGE_TIP113"}, {14, "FLOAT_MESSAGE_TIP114"}, {15, "FLOAT_MESSAGE_TIP115"},
    {16, "FLOAT_MESSAGE_TIP116"}, {17, "FLOAT_MESSAGE_TIP117"}, {18, "FLOAT_MESSAGE_TIP118"},
    {19, "FLOAT_MESSAGE_TIP119"}, {20, "FLOAT_MESSAGE_TIP120"}, {22, "FLOAT_MESSAGE_TIP122"},
    {25, "FLOAT_MESSAGE_TIP125"}, {34, "FLOAT_MESSAGE_TIP134"}, {35, "FLOAT_MESSAGE_TIP135"},
    {37, "FLOAT_MESSAGE_TIP137"}, {42, "FLOAT_MESSAGE_TIP142"}, {43, "FLOAT_MESSAGE_TIP143"},
    {44, "FLOAT_MESSAGE_TIP144"}, {45, "FLOAT_MESSAGE_TIP145"}, {46, "FLOAT_MESSAGE_TIP146"},
    {63, "FLOAT_MESSAGE_TIP163"}, {74, "FLOAT_MESSAGE_TIP174"}, {1020, "FLOAT_MESSAGE_TIP1020"},
};

// The office reminders that name their sender.
constexpr OfficeKind kSenderKinds[] = {
    {1, "FLOAT_MESSAGE_TIP101"},  {5, "FLOAT_MESSAGE_TIP105"},  {24, "FLOAT_MESSAGE_TIP124"},
    {70, "FLOAT_MESSAGE_TIP170"}, {79, "FLOAT_MESSAGE_TIP179"}, {81, "FLOAT_MESSAGE_TIP181"},
};

constexpr int kShakeSteps = 30;
// About a thirtieth of a full turn in radians, so thirty steps go round the shake's circle once.
constexpr double kShakeAngle = 0.20933333333333334;

} // namespace

// The switch answers first, then the table of kinds with a sender, then the table of plain kinds;
// a kind found nowhere gets the general text. Kind 7, for instance, shows the sender's name
// followed by FLOAT_MESSAGE_TIP107. A picture id of 0 means that picture is left out, so a new
// kind needs only a table row unless its pictures differ.
CFloatWnd2::KindLook CFloatWnd2::LookOf(int kind) {
    switch (kind) {
    case TypeHundred:
        return {767, 768, 0, 774, QStringLiteral("FLOAT_MESSAGE4"), QString()};
    case TypeSummary:
        return {771, 550, 739, 0, QStringLiteral("FLOAT_MESSAGE5"), QString()};
    case TypeReminders:
        return {769, 770, 739, 0, QStringLiteral("FLOAT_MESSAGE6"), QString()};
    case TypeSender:
        return {771, kSender, 739, 0, kSenderName, QStringLiteral("FLOAT_MESSAGE7")};
    case TypeGroups:
        return {772, 520, 739, 0, QStringLiteral("FLOAT_MESSAGE8"), QString()};
    case 2:
        return {773, kSender, 739, 774, kSenderName, QStringLiteral("FLOAT_MESSAGE_TIP102")};
    case 7:
        return {771, kSender, 739, 774, kSenderName, QStringLiteral("FLOAT_MESSAGE_TIP107")};
    default:
        break;
    }
    for (const OfficeKind& k : kSenderKinds)
        if (k.kind == kind)
            return {775, kSender, 739, 774, kSenderName, QString::fromLatin1(k.key)};
    for (const OfficeKind& k : kOfficeKinds)
        if (k.kind == kind)
            return {775, 550, 739, 774, QString::fromLatin1(k.key), QString()};
    return {775, 550, 739, 774, QStringLiteral("FLOAT_MESSAGE_TIP1188"), QString()};
}

CFloatWnd2::CFloatWnd2(int type, CUserRecord* owner, PopupServices services, QWidget* parent)
    : CCustChildDialog(706, parent), m_nType(type), m_services(std::move(services)),
      m_timers([this](int id) { OnTimer(id); }, this) {
    // A tool window that shows on top without a taskbar button and never takes the focus from
    // what the user is typing into; only the user's own press on it gives it the focus, so that
    // the space bar can open the newest one.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::ClickFocus);
    setWindowTitle(QStringLiteral("reminder"));
    // The uid is kept instead of the pointer: GetOwner looks the record up again at each use, so
    // the pop-up doesn't depend on how long the record lives. It has to be set before LoadContent,
    // which asks for the sender.
    if (owner)
        m_nPeerUid = owner->GetUid();
    LoadPngResource(792, QStringLiteral("PNG"), m_pImgHoverBack);
    LoadPngResource(793, QStringLiteral("PNG"), m_pImgBack);
    const QSize size = m_pImgHoverBack.isNull() ? QSize(kWidth, PopupHeight()) : m_pImgHoverBack.size();
    // Parked just above the top edge of the screen, so that the first slide brings it in from
    // there.
    setGeometry(screenWidth() - kWidth, -size.height(), size.width(), size.height());
    setCursor(CQNUtility::LoadCursorResource(151));
    LoadContent();
}

CFloatWnd2::~CFloatWnd2() = default;

bool CFloatWnd2::OnInitDialog() {
    return CCustChildDialog::OnInitDialog();
}

CUserRecord* CFloatWnd2::GetOwner() const {
    // Only the kinds that show their sender have one.
    if (m_nPeerUid == 0 || LookOf(m_nType).icon != kSender)
        return nullptr;
    return m_services.findUser(m_nPeerUid);
}

QString CFloatWnd2::Text(const QString& key) const {
    // An empty key means the look has no such text and must not turn into "Not found".
    return key.isEmpty() ? QString() : CQNUtility::GetLangString(key, QStringLiteral("Not found"));
}

void CFloatWnd2::LoadContent() {
    const KindLook look = LookOf(m_nType);
    const QString png = QStringLiteral("PNG");
    if (look.strip > 0)
        LoadPngResource(look.strip, png, m_pImgStrip);
    // The sender's mark is tested before the resource ids because it is no id that could be
    // loaded.
    if (look.icon == kSender)
        LoadSenderPicture();
    else if (look.icon > 0)
        LoadPngResource(look.icon, png, m_pImgIcon);
    if (look.badge > 0)
        LoadPngResource(look.badge, png, m_pImgBadge);
    if (look.hide > 0)
        LoadPngResource(look.hide, png, m_pImgHide);
    // Without a sender record the name stays empty rather than showing a stand-in.
    const CUserRecord* sender = GetOwner();
    m_strText1 = look.text1 == kSenderName ? (sender ? sender->GetName() : QString()) : Text(look.text1);
    m_strText2 = Text(look.text2);
}

// Reads the picture's file name from the setting.ini in the sender's cache folder and shrinks that
// file to 24 x 24. Without a sender the icon stays as it was.
void CFloatWnd2::LoadSenderPicture() {
    const CUserRecord* sender = GetOwner();
    if (!sender)
        return;
    const QString folder = CQNUtility::GetDataFolder() + QStringLiteral("Cache/%1/").arg(sender->GetUid());
    QDir().mkpath(folder);
    QStringList lines;
    CQNUtility::LoadIniLines(folder + QStringLiteral("setting.ini"), lines);
    const QString name =
        CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Avatar"), QString(), 512);
    // The entry comes with the sender's directory data: only a plain file name inside the
    // sender's own folder is taken, and the picture only has to be readable.
    const bool plain = !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                       name != QLatin1String(".") && name != QLatin1String("..");
    const QFileInfo picture(folder + name);
    if (plain && picture.isFile() && picture.isReadable()) {
        QString thumbnail;
        CQNUtility::CreateThumbnail(picture.filePath(), QStringLiteral(".png"), thumbnail, 24, 24);
        if (!thumbnail.isEmpty()) {
            m_pImgIcon = CQNUtility::ReadImageFile(thumbnail);
            if (!m_pImgIcon.isNull())
                return;
        }
    }
    // Reached when any step above fails: no entry, a name with a path in it, an unreadable file or
    // a thumbnail that can't be made or read. The sender then gets one of two stock pictures.
    LoadPngResource(sender->IsSexZero() ? 826 : 825, QStringLiteral("PNG"), m_pImgIcon);
}

// Reads the first entry of m_items, so the items must be filled in before SetItemCount, which
// calls this for kind 1. If the sender can't be found, the name shown before stays.
void CFloatWnd2::UpdateKindOneText() {
    if (const CUserRecord* sender = GetOwner())
        m_strText1 = sender->GetName();
    // The approval text counts wherever it stands, also at the very start.
    const bool approved = !m_items.isEmpty() && m_items.first().strSecond.contains(QStringLiteral("审批已通过"));
    m_strText2 = Text(approved ? QStringLiteral("FLOAT_MESSAGE_TIP101_1") : QStringLiteral("FLOAT_MESSAGE_TIP101"));
}

// Sets how many items wait behind the pop-up. A negative number is ignored, and 0 takes the pop-up
// off the screen by way of Refresh.
void CFloatWnd2::SetItemCount(int n) {
    if (n < 0)
        return;
    m_nCount = n;
    if (m_nType == 1)
        UpdateKindOneText();
    if (m_services.displayMode() != 2)
        Refresh();
}

// Three cases: items but not yet shown goes to the reminder stack, items and already shown only
// repaints and perhaps shakes, and no items leaves the stack and slides out.
void CFloatWnd2::Refresh() {
    if (m_services.displayMode() == 2)
        return;
    if (m_nCount > 0 && !m_bShown) {
        // A pop-up taken back for a new message shows the sender's picture as it is now.
        if (LookOf(m_nType).icon == kSender)
            LoadSenderPicture();
        m_services.reminders.Show(this);
        return;
    }
    if (m_nCount > 0) {
        update();
        if (m_bShake)
            Shake();
        return;
    }
    // Cleared before the slide starts, because Step and OnTimer read it to tell sliding out from
    // sliding in on the same timer.
    m_bShown = false;
    m_services.reminders.Leave(this);
    BeginHide();
}

int CFloatWnd2::PopupHeight() const {
    // Until the stack knows a height, 39 pixels stand in for it.
    const int height = m_services.reminders.Height();
    return height > 0 ? height : 39;
}

int CFloatWnd2::SlotTop(int slot) const {
    // Slot 0 is the topmost, kTopMargin below the screen's edge; each further slot lies one pop-up
    // height plus kGap lower.
    return (PopupHeight() + kGap) * slot + kTopMargin;
}

void CFloatWnd2::StartSlide(int mode, int timerId, int ms) {
    // Must come first: it puts the window back to its resting place. A shake left running would
    // keep pulling the window back to that place during the slide.
    StopShake();
    // One slide at a time: a newer one takes over from where the window is.
    for (int id : {kUpTimer, kShowTimer, kDownTimer})
        if (id != timerId)
            m_timers.KillTimer(id);
    m_nAnimMode = mode;
    m_bAnimDone = false;
    m_timers.SetTimer(timerId, ms);
}

// Slides in from the top on kShowTimer. m_bShown has to be true by the first tick, since Step
// treats this timer as a slide out while the flag is false.
void CFloatWnd2::BeginShow() {
    // A pop-up that is not on screen comes in from just above the top edge at the right.
    if (!isVisible())
        setGeometry(screenWidth() - width(), -height(), width(), height());
    StartSlide(2, kShowTimer, 5);
}

void CFloatWnd2::BeginResize() {
    // Downwards to the slot's place. A window already at or below it is put there by the first
    // step, as Step stops at the target.
    StartSlide(2, kDownTimer, 1);
}

void CFloatWnd2::BeginHide() {
    // Shares kShowTimer with the slide in; when the slide is done, OnTimer sees m_bShown false,
    // hides the window and has the stack arranged again.
    StartSlide(4, kShowTimer, 1);
}

void CFloatWnd2::Relayout() {
    const int target = SlotTop(m_nSlot);
    // During a shake y() is off by up to five pixels, so the resting place is compared instead.
    // Otherwise a pop-up already in its slot would start a needless slide that cuts the shake
    // short.
    const int top = m_shakeStep >= 0 ? m_shakeHome.top() : y();
    if (top == target)
        return;
    if (top > target)
        StartSlide(1, kUpTimer, 1);
    else
        StartSlide(2, kDownTimer, 1);
}

// Moves the window one step and sets m_bAnimDone once it reaches or passes its goal, where it is
// then placed exactly. The target slot is read anew at each step, so a slot changed in mid-slide
// is followed. Modes 1 and 2 go up and down, mode 4 out to the right.
void CFloatWnd2::Step(int timerId) {
    QRect r = geometry();
    const int w = width();
    const int h = height();
    const int target = SlotTop(m_nSlot);
    const int right = screenWidth();
    const int mode = timerId == kShowTimer && !m_bShown ? 4 : m_nAnimMode;
    switch (mode) {
    case 1:
        r.translate(0, -((h + kGap) / 8));
        if (r.top() <= target) {
            r.moveTop(target);
            m_bAnimDone = true;
        }
        break;
    case 2:
        r.translate(0, timerId == kShowTimer ? (h + kTopMargin) / 8 : (h + kGap) / 8);
        if (r.top() >= target) {
            r.moveTop(target);
            m_bAnimDone = true;
        }
        break;
    case 3:
        r.translate(-(w / 8), 0);
        if (r.left() + w <= right) {
            r.moveLeft(right - w);
            m_bAnimDone = true;
        }
        break;
    case 4:
        // A fifth of the width per step: a pop-up 250 wide that starts flush with the right edge
        // moves 50 pixels at a time and is out after five steps.
        r.translate(w / 5, 0);
        if (r.left() >= right) {
            r.moveLeft(right);
            m_bAnimDone = true;
        }
        break;
    default:
        return;
    }
    // Placed before it is shown, so it doesn't flash up at its old position. The test of m_bShown
    // keeps a pop-up that is sliding out from being shown again.
    setGeometry(r);
    if (m_bShown && !isVisible()) {
        show();
        raise();
    }
}

void CFloatWnd2::OnTimer(int id) {
    switch (id) {
    case kShowTimer:
        // The step that reaches the goal only sets the flag; the tick after it ends the timer and
        // does what follows, a shake for a shown pop-up or hiding for one taken back.
        if (!m_bAnimDone) {
            Step(kShowTimer);
            return;
        }
        m_timers.KillTimer(kShowTimer);
        update();
        if (m_bShown) {
            if (m_bShake)
                Shake();
            return;
        }
        // The window is hidden before the stack is arranged, so the others move up only after this
        // one has gone.
        hide();
        m_services.reminders.Arrange(this);
        break;
    case kUpTimer:
    case kDownTimer:
        if (m_bAnimDone) {
            m_timers.KillTimer(id);
            update();
        } else {
            Step(id);
        }
        break;
    case kShakeTimer: {
        if (m_shakeStep >= kShakeSteps) {
            StopShake();
            return;
        }
        // Odd steps look two places ahead and even ones two behind, so the window jumps to and fro
        // on a circle of radius 5 instead of gliding round it. Step 0 gives k = -2 and the offset
        // (4, -2), step 1 gives k = 3 and (4, 2). Offsets are taken from the resting place, so
        // they don't add up.
        const int i = m_shakeStep++;
        const int k = i % 2 ? i + 2 : i - 2;
        const int dx = int(5 * std::cos(k * kShakeAngle));
        const int dy = int(5 * std::sin(k * kShakeAngle));
        setGeometry(m_shakeHome.translated(dx, dy));
        break;
    }
    default:
        break;
    }
}

// Runs on a timer so the user interface stays live while the pop-up shakes.
void CFloatWnd2::Shake() {
    // A running shake is not restarted: the displaced position of that moment would be taken for
    // the resting place. Thirty steps at 20 ms last about 600 ms, the first being made at once.
    if (m_shakeStep >= 0)
        return;
    m_shakeHome = geometry();
    m_shakeStep = 0;
    OnTimer(kShakeTimer);
    m_timers.SetTimer(kShakeTimer, 20);
}

void CFloatWnd2::StopShake() {
    m_timers.KillTimer(kShakeTimer);
    if (m_shakeStep < 0)
        return;
    // The step is reset to -1, the sign that no shake runs, and the window returns to where the
    // shake began.
    m_shakeStep = -1;
    setGeometry(m_shakeHome);
}

QRect CFloatWnd2::HideRect() const {
    // An empty rectangle contains no point, so without a hide picture a press can't land on the
    // button. With one, a pop-up 39 high has it at y 11.
    if (m_pImgHide.isNull())
        return {};
    return QRect(QPoint(255, (height() - 16) / 2), m_pImgHide.size());
}

void CFloatWnd2::OnDrawForeground(QPainter* p) {
    const QImage& back = m_bHover ? m_pImgHoverBack : m_pImgBack;
    if (!back.isNull())
        p->drawImage(0, 0, back);
    if (!m_pImgHide.isNull())
        p->drawImage(HideRect().topLeft(), m_pImgHide);
    if (!m_pImgStrip.isNull())
        p->drawImage(0, 1, m_pImgStrip);
    if (!m_pImgIcon.isNull())
        p->drawImage(15, (height() - m_pImgIcon.width()) / 2, m_pImgIcon);
    const QFont font = CQNUtility::MakeFont(12, 700);
    p->setFont(font);
    const QFontMetrics metrics(font);
    // The text starts at x 45 and ends four pixels before whatever stands to its right: the
    // window's edge, the hide button at 255 or the badge at 215. The badge is handled last because
    // it lies furthest left.
    int textRight = width() - 4;
    if (!m_pImgHide.isNull())
        textRight = 255 - 4;
    if (m_nCount > 0 && !m_pImgBadge.isNull()) {
        p->drawImage(215, 10, m_pImgBadge);
        const QString count = QString::number(m_nCount);
        // Keeps the number centred on the badge: a single "1" starts at 227, and with digits seven
        // pixels wide "12" starts three pixels further left, at 224.
        const int x = 227 - (metrics.horizontalAdvance(count) - metrics.horizontalAdvance(QStringLiteral("1"))) / 2;
        p->setPen(QColor(255, 255, 255));
        p->drawText(QPoint(x, 13 + metrics.ascent()), count);
        textRight = 215 - 4;
    }
    // Outside text is drawn as it is, never taken for markup; a long line is cut before the badge.
    QStringList parts;
    // Empty texts are skipped before joining, so a missing name leaves no blank at the start.
    for (const QString& s : {m_strText1, m_strText2})
        if (!s.isEmpty())
            parts << s;
    const QString line = metrics.elidedText(parts.join(QLatin1Char(' ')), Qt::ElideRight, std::max(0, textRight - 45));
    p->setPen(QColor(0, 0, 0));
    p->drawText(QPoint(45, 13 + metrics.ascent()), line);
}

bool CFloatWnd2::BuildWindowRegion(QRegion* region) {
    *region = CQNUtility::BuildRoundedRegion(size(), true, false, true, false);
    return true;
}

// Chooses the event the main window gets when the pop-up is clicked or opened with the space bar.
// Kinds without a case of their own share NOTIFY_POPUP_REMINDER.
int CFloatWnd2::ClickCode() const {
    switch (m_nType) {
    case TypeHundred:
        return NOTIFY_POPUP_NOTIFICATIONS;
    case TypeSender:
        return NOTIFY_POPUP_DISCUSSION;
    case TypeReminders:
        return NOTIFY_POPUP_NOTICE;
    case TypeSummary:
        return NOTIFY_POPUP_GROUP;
    case TypeGroups:
        return NOTIFY_POPUP_CHAT;
    default:
        return NOTIFY_POPUP_REMINDER;
    }
}

// The pop-up may be gone by the time the main window reads the message: the guard riding with it
// tells.
void CFloatWnd2::PostToMain(int code, CFloatWnd2* popup) {
    QObject* target = m_services.mainWindow();
    if (!target)
        return;
    // A message about no single pop-up, such as "hide all", carries neither pointer nor guard. For
    // the others the receiver has to test the guard before it uses the raw pointer.
    platform::postMessage(target, WM_APP_EVENT, uintptr_t(code), reinterpret_cast<intptr_t>(popup),
                          popup ? platform::makePayload(QPointer<CFloatWnd2>(popup)) : nullptr);
}

void CFloatWnd2::mousePressEvent(QMouseEvent* event) {
    // Where no window manager activates a clicked window, the pop-up asks for it itself.
    activateWindow();
    setFocus(Qt::MouseFocusReason);
    // A left press only records whether it began on the hide button or on the body; nothing is
    // sent before the release.
    if (event->button() == Qt::LeftButton) {
        if (HideRect().contains(event->position().toPoint())) {
            m_bDownOnHide = true;
            return;
        }
        m_bDownOnBody = true;
    } else if (event->button() == Qt::RightButton && !isSessionKind(m_nType)) {
        // The menu deletes itself when it closes. Each action keeps its own copy of the id, as the
        // item list is gone by the time the user chooses.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setObjectName(QStringLiteral("menu%1").arg(kMenuId));
        const struct {
            int id;
            QString text;
        } items[] = {{kHideAllCommand, QStringLiteral("隐藏所有事务提醒")},
                     {kHideThisCommand, QStringLiteral("隐藏本条事务提醒")}};
        for (const auto& item : items) {
            QAction* action = menu->addAction(item.text);
            action->setData(item.id);
            connect(action, &QAction::triggered, this, [this, id = item.id] { OnCommand(id); });
        }
        m_menu = menu;
        menu->popup(event->globalPosition().toPoint());
    }
    CCustChildDialog::mousePressEvent(event);
}

void CFloatWnd2::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A press and release both on the hide button close the pop-up. A press on the button that
        // is released elsewhere does nothing, while one begun on the body opens the pop-up
        // wherever it ends. Both flags are cleared as they are read, so no press counts twice.
        const bool onHide = std::exchange(m_bDownOnHide, false);
        if (onHide && HideRect().contains(event->position().toPoint())) {
            m_bDownOnBody = false;
            PostToMain(NOTIFY_POPUP_CLOSE, this);
            return;
        }
        if (std::exchange(m_bDownOnBody, false))
            PostToMain(ClickCode(), this);
    }
    CCustChildDialog::mouseReleaseEvent(event);
}

void CFloatWnd2::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space) {
        CCustChildDialog::keyPressEvent(event);
        return;
    }
    // The space bar opens the newest pop-up on screen.
    event->accept();
    const int count = m_services.reminders.Count();
    // The list's last entry, but at most the tenth: 3 pop-ups give index 2, 12 give 9, none gives
    // -1 and ends here. The entry may be null if its pop-up has been deleted.
    const int index = count >= 10 ? 9 : count - 1;
    const QList<QPointer<CFloatWnd2>>& stack = m_services.reminders.Popups();
    if (index < 0 || index >= stack.size())
        return;
    // Sent for the pop-up found, with that one's code, which need not be the window that has the
    // focus.
    if (CFloatWnd2* popup = stack.at(index))
        PostToMain(popup->ClickCode(), popup);
}

void CFloatWnd2::UpdateTip() {
    // The text is cut to 128 characters before escaping, so the cut can't fall inside an escaped
    // character.
    m_bTipSet = !m_items.isEmpty();
    // Escaped inside a rich-text frame: the reminder's text is shown as written, whether or not
    // it looks like markup.
    setToolTip(m_bTipSet ? QStringLiteral("<qt>%1</qt>").arg(m_items.first().strSecond.left(128).toHtmlEscaped())
                         : QString());
}

bool CFloatWnd2::event(QEvent* e) {
    // Refreshed before the base class handles the event, so the tip that appears shows the first
    // item as it is now.
    if (e->type() == QEvent::Enter || e->type() == QEvent::ToolTip)
        UpdateTip();
    // The hover background follows Qt's enter and leave of the whole pop-up (its controls
    // included) and ends when it hides; no poll of the pointer while the pop-up waits.
    const QEvent::Type t = e->type();
    if (t == QEvent::Enter || t == QEvent::Leave || t == QEvent::Hide) {
        const bool inside = t == QEvent::Enter;
        if (inside != m_bHover) {
            m_bHover = inside;
            update();
        }
    }
    return CCustChildDialog::event(e);
}

void CFloatWnd2::OnCommand(int id) {
    // Hiding them all concerns other pop-ups too and is left to the main window; hiding this one
    // is done here by setting its count to 0.
    if (id == kHideAllCommand)
        PostToMain(NOTIFY_POPUPS_HIDE_ALL, nullptr);
    else if (id == kHideThisCommand)
        OnHideThis();
}

void CFloatWnd2::OnHideThis() {
    if (m_nCount > 0)
        SetItemCount(0);
}

CFloatWnd::CFloatWnd(FloatWndServices services, QWidget* parent)
    : CCustChildDialog(116, parent), m_services(std::move(services)), m_timers([this](int id) { OnTimer(id); }, this) {
    // A tool window on top of the others, without a taskbar button, that never takes the focus
    // from what the user is typing into.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // The buttons are members, not heap objects. They are destroyed before the base widget deletes
    // its children and have left its child list by then.
    for (CMenuBtn* button : {&m_btnReminder, &m_btnMessage}) {
        button->setParent(this);
        button->setFocusPolicy(Qt::NoFocus);
    }
    // Created as a modeless dialog is: ready, placed and hidden until a count comes.
    OnInitDialog();
}

CFloatWnd::~CFloatWnd() = default;

// Pulls a saved place back onto the screen: negative coordinates become 0, then a window reaching
// past the right or bottom edge is moved in. A window of 189 x 128 saved at (1900, -20) lands at
// (1731, 0) on a 1920 x 1080 screen.
QPoint CFloatWnd::PlaceOnScreen(QPoint saved, QSize window, QSize screen) {
    int left = std::max(0, saved.x());
    int top = std::max(0, saved.y());
    if (left + window.width() > screen.width())
        left = screen.width() - window.width();
    if (top + window.height() > screen.height())
        top = screen.height() - window.height();
    return {left, top};
}

bool CFloatWnd::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    // The window is hidden until a count comes: its background is decoded when first drawn, and
    // the size comes from the picture's header.
    m_sizeBack = CQNUtility::ImageResourceSize(kBackgroundBitmap, QStringLiteral("BMP"));
    if (m_sizeBack.isEmpty())
        m_sizeBack = QSize(187, 125);
    // The background inside a one-pixel border, and the line under it.
    setFixedSize(m_sizeBack.width() + 2, m_sizeBack.height() + 3);
    setWindowTitle(CQNUtility::GetLangString(QStringLiteral("FLOAT_MESSAGE1"), QStringLiteral("Not found")));

    const int w = width();
    // The two buttons are 41 pixels high with one row between them, y 38 to 78 and y 80 to 120,
    // and each leaves the one-pixel border free on both sides.
    m_btnReminder.setGeometry(QRect(QPoint(1, 38), QPoint(w - 1, 79) - QPoint(1, 1)));
    m_btnReminder.SetPngImages(550, 550, 550, 528);
    m_btnReminder.SetTextOnly(0);
    m_btnReminder.SetStateBackground(1);
    m_btnMessage.setGeometry(QRect(QPoint(1, 80), QPoint(w - 1, 121) - QPoint(1, 1)));
    m_btnMessage.SetPngImages(449, 449, 449, 528);
    m_btnMessage.SetTextOnly(0);
    m_btnMessage.SetStateBackground(1);
    connect(&m_btnReminder, &QPushButton::clicked, this, [this] { OnCommand(kReminderCommand); });
    connect(&m_btnMessage, &QPushButton::clicked, this, [this] { OnCommand(kMessageCommand); });
    // The counts keep what was set before; the captions follow them.
    SetReminderCount(m_nReminderCount);
    // Setting the counts again also starts or stops the flashing and shows or hides the window,
    // unless display mode 2 is on.
    SetMessageCount(m_nMessageCount);
    if (m_tooltip.IsWindow())
        m_tooltip.Activate(true);

    const QPoint saved = m_services.savedPlace();
    const QScreen* screen = QGuiApplication::primaryScreen();
    move(PlaceOnScreen(saved, size(), screen ? screen->geometry().size() : QSize(1024, 768)));
    return true;
}

void CFloatWnd::SetFlashing(CMenuBtn& button, int timerId, int count) {
    if (count > 0) {
        m_timers.SetTimer(timerId, kFlashMs);
    } else {
        m_timers.KillTimer(timerId);
        // ToggleFlash may have left the button lit when the timer ends, so it is put out
        // explicitly.
        button.SetFlash(false);
    }
}

void CFloatWnd::SetReminderCount(int n) {
    m_nReminderCount = n;
    // The caption only tells none from some; the number itself isn't shown on this button.
    const QString key = n == 0 ? QStringLiteral("FLOAT_MESSAGE2") : QStringLiteral("FLOAT_MESSAGE4");
    m_btnReminder.setText(CQNUtility::GetLangString(key, QStringLiteral("Not found")));
    if (m_services.displayMode() == 2)
        return;
    SetFlashing(m_btnReminder, kReminderFlashTimer, n);
    UpdateVisibility();
}

void CFloatWnd::SetMessageCount(int n) {
    m_nMessageCount = n;
    // The text holds one integer place; nothing else of it is a format.
    QString text = CQNUtility::GetLangString(QStringLiteral("FLOAT_MESSAGE3"), QStringLiteral("Not found"));
    if (const qsizetype at = text.indexOf(QLatin1String("%d")); at >= 0)
        text.replace(at, 2, QString::number(n));
    m_btnMessage.setText(text);
    if (m_services.displayMode() == 2)
        return;
    SetFlashing(m_btnMessage, kMessageFlashTimer, n);
    UpdateVisibility();
}

void CFloatWnd::UpdateVisibility() {
    if (m_services.displayMode() == 2)
        return;
    // Both setters end here, so the window stays while either count is above zero and goes when
    // the last one is cleared.
    m_bVisible = m_nReminderCount + m_nMessageCount > 0;
    setVisible(m_bVisible);
}

void CFloatWnd::OnTimer(int id) {
    if (id == kReminderFlashTimer)
        m_btnReminder.ToggleFlash();
    else if (id == kMessageFlashTimer)
        m_btnMessage.ToggleFlash();
}

void CFloatWnd::OnCommand(int id) {
    QObject* target = m_services.mainWindow();
    if (!target)
        return;
    platform::postMessage(target, WM_APP_EVENT,
                          id == kReminderCommand ? NOTIFY_OPEN_NOTIFICATIONS : NOTIFY_OPEN_NEXT_MESSAGE, 0);
}

void CFloatWnd::OnDrawForeground(QPainter* p) {
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (!m_backRead) {
        // Set before loading, so a bitmap that can't be read isn't tried again at every paint.
        m_backRead = true;
        LoadBitmap(m_bmpBack, kBackgroundBitmap);
    }
    if (!m_bmpBack.isNull())
        DrawBitmap(m_bmpBack, *p, 1, 1);
    // The row right under the background: with a picture 125 high the window has 128 rows, the
    // picture fills 1 to 125, the line is row 126 and the border row 127.
    const int y = 1 + m_sizeBack.height();
    p->setPen(QColor(229, 229, 229));
    p->drawLine(QPoint(inner.left(), y), QPoint(inner.right(), y));
}

void CFloatWnd::mousePressEvent(QMouseEvent* event) {
    // The body drags the window; the system moves it where it can, else the moves below do.
    if (event->button() == Qt::LeftButton) {
        QWindow* window = windowHandle();
        // The offset is set only when the system doesn't take the move, so mouseMoveEvent leaves a
        // system move alone. Pressed at (510, 310) on a window at (500, 300) it is (10, 10), and
        // moving the pointer to (610, 310) puts the window at (600, 300).
        if (!window || !window->startSystemMove())
            m_dragOffset = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    CCustChildDialog::mousePressEvent(event);
}

void CFloatWnd::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        return;
    }
    CCustChildDialog::mouseMoveEvent(event);
}

void CFloatWnd::mouseReleaseEvent(QMouseEvent* event) {
    // Ends a drag followed by hand; without this the old offset would still be set at the next
    // press, even one the system moves.
    if (event->button() == Qt::LeftButton)
        m_dragOffset.reset();
    CCustChildDialog::mouseReleaseEvent(event);
}
