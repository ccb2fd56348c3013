/*
 * Builds the toolbar and editor of a conversation's input panel and turns what the user enters
 * into a message for the parent window. Toolbar clicks and window events arrive in onMessage,
 * which picks the handler. A format change goes into the member fields first, then through
 * storeFormat to the editor page and both settings copies. Sending is asynchronous: Send asks the
 * page for its HTML, and makeMessage receives the answer, fills m_messageHtml and m_messageBody
 * and posts kMessageReadyEvent to the parent. m_ownerKind has to be set before OnInitDialog, which
 * chooses the buttons by it.
 */
#include "chat/chat_write.h"

#include "chat/chat.h"
#include "chat/chat_host.h"
#include "chat/chat_picture_send.h"
#include "chat/chat_text_rules.h"
#include "chat/chat_write_html_view.h"
#include "chat/group_chat.h"
#include "chat/history.h"
#include "core/app_messages.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/settings_store.h"
#include "core/setup_data.h"
#include "media/screen_dlg.h"
#include "platform/ui.h"
#include "skin/draw_button.h"
#include "skin/picture_grids.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <optional>

namespace {

constexpr int kBold = 12600, kItalic = 12800, kUnderline = 12900, kColor = 12700, kFaces = 13630, kShake = 13000,
              kCapture = 13640, kHistory = 12400;
// Quick reply n has the command 9003 + n. The limit 9102 used in onMessage and makeMessage leaves
// room for 100 replies, indices 0 to 99.
constexpr int kQuickSettings = 9002, kQuickFirst = 9003;
constexpr int kFontNameBox = 1034, kFontSizeBox = 1035;
// The settings page of the quick and automatic replies.
constexpr int kQuickReplyPage = 210;

// An empty folder stays empty instead of becoming "/", so a path built on it is relative and does
// not start at the root.
QString withSlash(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

// No widget is made here; OnInitDialog does that, which leaves the owner time to set m_ownerKind.
// The host and the settings are held by reference and must outlive the panel.
CChatWrite::CChatWrite(ChatHost& host, SettingsStore& settings, ViewContext views, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_host(host), m_settings(settings), m_views(std::move(views)) {}

CChatWrite::~CChatWrite() = default;

// Read anew at each Enter in the editor, so a changed setting works without rebuilding the panel.
int CChatWrite::SendKey() const {
    return m_settings.Stored().m_sendKey;
}

bool CChatWrite::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    // The label marks the editor's place. It needs its id before CreateFromStatic is called with
    // that id.
    auto* place = new QLabel(this);
    place->setGeometry(0, 36, 400, 80);
    platform::SetDlgItemId(place, kViewPlaceId);
    m_view = new CChatWriteHtmlView(m_views, this);
    m_view->CreateFromStatic(kViewPlaceId, this);

    const CSetupData& s = m_settings.Live();
    // An empty stored name keeps the default font the member was initialised with.
    if (!s.m_fontName.isEmpty())
        m_fontName = s.m_fontName;
    m_fontSize = s.m_fontSize;
    m_color = static_cast<uint32_t>(s.m_fontColor);
    m_italic = s.m_fontItalic;
    m_underline = s.m_fontUnderline;
    m_bold = s.m_fontBold;

    m_fontNameBox = new QComboBox(this);
    platform::SetDlgItemId(m_fontNameBox, kFontNameBox);
    QStringList names = {"宋体",     "仿宋",           "黑体",       "楷体",        "隶书",
                         "幼圆",     "微软雅黑",       "宋体 Black", "宋体 Narrow", "宋体 Unicode MS",
                         "Arnprior", "Gigi",           "Amienne",    "Andalus",     "Batang",
                         "Biondi",   "Times New Roman"};
    names.sort();
    m_fontNameBox->addItems(names);
    // The box is not editable, so a stored font missing from the list leaves the first entry
    // shown, while m_fontName keeps the stored name for the text.
    m_fontNameBox->setCurrentText(m_fontName);
    m_fontNameBox->setFixedSize(110, 22);
    m_fontSizeBox = new QComboBox(this);
    platform::SetDlgItemId(m_fontSizeBox, kFontSizeBox);
    m_fontSizeBox->addItems({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22"});
    m_fontSizeBox->setCurrentText(QString::number(m_fontSize));
    m_fontSizeBox->setFixedSize(48, 22);
    LoadBitmap(m_background, 279);
    GetBitmapSize(m_background, m_backgroundSize);

    // x runs along the toolbar: the font box takes 2 to 112, the size box starts at 114, and the
    // first button at 114 + 48 + 2 = 164.
    int x = 2;
    const int y = 5;
    for (QComboBox* box : {m_fontNameBox, m_fontSizeBox}) {
        box->move(x, y + 2);
        x += box->width() + 2;
    }
    auto button = [&](int id, int icon, int width = 26) {
        auto* b = new CDrawButton(this);
        platform::SetDlgItemId(b, id);
        b->SetPngImages(icon, icon, icon, 528);
        b->SetImageMode(1);
        b->setGeometry(x, y, width, 26);
        x += width;
        // The command is posted, not called, so the click is finished before a handler opens a
        // dialog with an event loop of its own.
        connect(b, &QPushButton::clicked, this, [this, id] { platform::postMessage(this, platform::WM_COMMAND, id); });
        return b;
    };
    m_boldButton = button(kBold, 488);
    m_italicButton = button(kItalic, 489);
    m_underlineButton = button(kUnderline, 487);
    button(kColor, 491);
    x += 4;
    m_faceButton = button(kFaces, 486);
    // Kind 0 gets shake, capture and history, kind 2 capture and history, kind 1 none of these.
    // m_historyButton therefore stays null for kind 1, and code that uses it has to test it.
    if (m_ownerKind == 0) {
        button(kShake, 483);
        button(kCapture, 485);
    } else if (m_ownerKind == 2) {
        button(kCapture, 485);
    }
    if (m_ownerKind != 1) {
        m_historyButton = button(kHistory, 490, 82);
        m_historyButton->setText(CQNUtility::GetLangString("CHATWRITE_BTN_HIST"));
    }
    if (m_tooltip.IsWindow()) {
        setTips(true);
        m_tooltip.Activate(true);
    }
    m_hostedChild = m_view;
    m_boldButton->m_toggle = m_bold;
    m_italicButton->m_toggle = m_italic;
    m_underlineButton->m_toggle = m_underline;

    // activated reports choices of the user, not setCurrentText, so setting a box from code does
    // not come back here and save the settings again.
    connect(m_fontNameBox, &QComboBox::activated, this, [this] { OnFontName(m_fontNameBox->currentText()); });
    connect(m_fontSizeBox, &QComboBox::activated, this, [this] { OnFontSize(m_fontSizeBox->currentText().toInt()); });

    // The page may not have loaded yet. The view keeps the values and sends them itself from
    // OnDocumentComplete once the text element exists.
    applyViewStyle();
    m_quickMenu = new QMenu(this);
    LoadPngResource(482, QStringLiteral("PNG"), m_strip);
    LoadPngResource(492, QStringLiteral("PNG"), m_separator);
    // Comes after the strip is loaded, because the strip's height decides where the editor begins.
    FitHostedChild();
    return true;
}

bool CChatWrite::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // The colour dialog, the menus and the capture overlay have their own Esc and Enter.
    if (auto* widget = qobject_cast<QWidget*>(receiver); widget && widget->window() != window())
        return false;
    return CCustChildDialog::PreTranslateMessage(receiver, event);
}

// With adding true the controls are registered with their texts; with false the texts marked
// onChange are renewed. The control's id serves as the tool id in both calls, which is what ties
// an update to its tool.
void CChatWrite::setTips(bool adding) {
    // The key is read from the live settings at each call, so a language change also brings the
    // tip up to date with the current capture key.
    const QString captureTip = CQNUtility::GetLangString("CHATWRITE_TIP8") + m_settings.Live().m_captureKeyChar;
    const struct {
        int id;
        QString text;
        bool onChange; // the tips of the emoticon and shake buttons keep the text they were made with
    } tips[] = {{kItalic, CQNUtility::GetLangString("CHATWRITE_TIP1"), true},
                {kBold, CQNUtility::GetLangString("CHATWRITE_TIP2"), true},
                {kUnderline, CQNUtility::GetLangString("CHATWRITE_TIP3"), true},
                {kColor, CQNUtility::GetLangString("CHATWRITE_TIP4"), true},
                {kFontNameBox, CQNUtility::GetLangString("CHATWRITE_TIP5"), true},
                {kFontSizeBox, CQNUtility::GetLangString("CHATWRITE_TIP6"), true},
                {kFaces, CQNUtility::GetLangString("CHATWRITE_TIP7"), false},
                {kCapture, captureTip, true},
                {kShake, CQNUtility::GetLangString("CHAT_BTN_SHAKE_TIP"), false},
                {kHistory, CQNUtility::GetLangString("CHATWRITE_TIP9"), true}};
    for (const auto& tip : tips) {
        // Only the buttons this owner kind has: no shake in a group, nothing of the history in a mass message.
        QWidget* control = platform::DlgItem(this, tip.id);
        if (!control)
            continue;
        if (adding)
            m_tooltip.AddTool(control, tip.text, control->rect(), tip.id);
        else if (tip.onChange)
            m_tooltip.UpdateTipText(tip.text, control, tip.id);
    }
}

void CChatWrite::OnLanguageChanged() {
    if (m_historyButton)
        m_historyButton->setText(CQNUtility::GetLangString("CHATWRITE_BTN_HIST"));
    if (m_tooltip.IsWindow())
        setTips(false);
    update();
}

void CChatWrite::FitHostedChild() {
    if (!m_hostedChild)
        return;
    // Without a strip the toolbar counts as 36 pixels high, so the editor starts at 40.
    const int top = (m_strip.isNull() ? 36 : m_strip.height()) + 4;
    // Both corners belong to the rectangle, hence the 5: a width of 400 gives columns 4 to 395 and
    // leaves 4 pixels free on the right.
    const QRect place(QPoint(4, top), QPoint(width() - 5, height() - 5));
    // A panel too small for the editor gives an invalid rectangle; an empty one takes its place.
    // The comparison saves a needless resize of the browser.
    if (m_hostedChild->geometry() != place)
        m_hostedChild->setGeometry(place.isValid() ? place : QRect(4, top, 0, 0));
}

void CChatWrite::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    FitHostedChild();
}

// Painted from back to front: the tiled background, the strip stretched across the width, then the
// separator. An image that failed to load is left out.
void CChatWrite::OnDrawForeground(QPainter* painter) {
    if (!m_background.isNull())
        TileBitmap(m_background, *painter, rect());
    if (!m_strip.isNull())
        painter->drawImage(QRect(0, 0, width() + 3, m_strip.height()), m_strip);
    if (!m_separator.isNull() && m_faceButton)
        painter->drawImage(QPoint(m_faceButton->x() - 2, m_faceButton->y()), m_separator);
}

// Application events, the language change and commands are answered here with 0, even when their
// code is unknown; other messages go to the base class.
intptr_t CChatWrite::onMessage(platform::Message& message) {
    if (message.msg == WM_APP_EVENT) {
        switch (message.wParam) {
        case CFace::kPickCode:
            // A negative index means nothing was picked. Otherwise the index is the place in the
            // list OnFaces filled, so index 5 gives kClassicEmoticonBase + 5.
            if (m_face && m_face->m_pickedIndex >= 0 && m_view)
                m_view->CallJScript1(QStringLiteral("AddGifElement"),
                                     QString::number(CQNUtility::kClassicEmoticonBase + m_face->m_pickedIndex));
            break;
        case CHistory::kClosedEvent:
            // The history panel closed itself: the button's command closes it for the window.
            OnHistory();
            update();
            break;
        case kPastePictureEvent:
            InsertClipboardPicture(static_cast<int>(message.lParam));
            break;
        case kSendEvent:
            Send(nullptr);
            break;
        default:
            break;
        }
        return 0;
    }
    if (message.msg == WM_LANGUAGE_CHANGED) {
        OnLanguageChanged();
        return 0;
    }
    if (message.msg != platform::WM_COMMAND)
        return CCustChildDialog::onMessage(message);
    const int id = static_cast<int>(message.wParam);
    switch (id) {
    case kBold:
        OnBold();
        break;
    case kItalic:
        OnItalic();
        break;
    case kUnderline:
        OnUnderline();
        break;
    case kColor:
        OnColor();
        break;
    case kFaces:
        OnFaces();
        break;
    case kSendAccelCommand:
        Send(nullptr);
        break;
    // The panel does not do these itself: the id goes up as the event code, with the panel as
    // lParam, and the window acts on it.
    case kSendFilesCommand:
    case kShake:
        if (parentWidget())
            platform::postMessage(parentWidget(), WM_APP_EVENT, static_cast<uintptr_t>(id),
                                  reinterpret_cast<intptr_t>(this));
        break;
    case kCapture:
        OnScreenCapture();
        break;
    case kHistory:
        OnHistory();
        break;
    default:
        if (id >= kQuickSettings && id <= 9102)
            OnQuickReply(id);
        break;
    }
    return 0;
}

void CChatWrite::Send(const QRect* anchor) {
    if (!m_view)
        return;
    // The page answers through a callback, by which time the caller's rectangle may be gone, so it
    // is copied. The guarded pointer covers a panel destroyed before the answer.
    const std::optional<QRect> where = anchor ? std::optional<QRect>(*anchor) : std::nullopt;
    QPointer<CChatWrite> alive(this);
    m_view->GetElementInnerHTML(QStringLiteral("TEXT"), [alive, where](int ok, const QString& inner) {
        // An empty editor answers an empty text, which may come back as no value at all.
        if (alive)
            alive->makeMessage(ok ? inner : QString(), where ? &*where : nullptr);
    });
}

void CChatWrite::makeMessage(const QString& inner, const QRect* anchor) {
    // Blank means nothing but "<br>" and white space: "<br> <br>" is blank, while a lone picture
    // counts as content because its tag remains.
    QString visible = inner;
    visible.remove(QStringLiteral("<br>"));
    if (visible.trimmed().isEmpty()) {
        // The menu needs a place to open at. Without an anchor, as when Enter sends, the page
        // shows the hint instead.
        if (m_quickMenu && anchor) {
            // Rebuilt at each opening, so the menu follows changes to the phrases.
            m_quickMenu->clear();
            const QStringList phrases = m_settings.Live().m_quickReplies;
            for (int i = 0; i < phrases.size() && kQuickFirst + i <= 9102; ++i) {
                QAction* a =
                    m_quickMenu->addAction(chattext::QuickReplyMenuText(CSetupData::QuickReplyText(phrases.at(i))));
                // The action holds the index and not the text. OnQuickReply reads the list again
                // when the click arrives and ignores an index that has gone.
                connect(
                    a, &QAction::triggered, this, [this, i] { OnQuickReply(kQuickFirst + i); }, Qt::QueuedConnection);
            }
            m_quickMenu->addSeparator();
            QAction* settings = m_quickMenu->addAction(
                CQNUtility::GetLangString(QStringLiteral("CHATWRITE_TEXT1"), QStringLiteral("Not found")));
            // Queued: the settings box runs its own loop, in which the chat window (and this menu
            // with it) may close while the menu is still handling the click.
            connect(
                settings, &QAction::triggered, this, [this] { OnQuickReply(kQuickSettings); }, Qt::QueuedConnection);
            // popup returns at once, so the choice comes later through the queued connections.
            m_quickMenu->popup(anchor->bottomLeft());
        } else {
            m_view->CallJScript1(QStringLiteral("showMsg"), CQNUtility::GetLangString(QStringLiteral("CHATWRITE_TEXT2"),
                                                                                      QStringLiteral("Not found")));
        }
        return;
    }
    // The editor ends the text with a line break of its own when the caret sat on an empty line.
    QString body = inner;
    // "a<br>b<br><br>" becomes "a<br>b": breaks inside the text stay, and 4 is the length of the
    // tag.
    while (body.endsWith(QStringLiteral("<br>")))
        body.chop(4);
    body = chattext::BuildBody(body);
    chattext::EditorStyle style;
    style.family = m_view->GetFontFamily();
    style.size = m_view->GetFontSize();
    style.color = m_view->GetColor();
    style.weight = m_view->GetFontWeight();
    style.style = m_view->GetFontStyle();
    style.decoration = m_view->GetDecoration();
    // Both fields are filled before the event is posted, since the event carries just the panel's
    // pointer. They hold the message until the next send replaces them.
    m_messageHtml = chattext::WrapMessage(body, style);
    m_messageBody = body;
    if (parentWidget())
        platform::postMessage(parentWidget(), WM_APP_EVENT, kMessageReadyEvent, reinterpret_cast<intptr_t>(this));
    // The text is already copied, so the editor can be emptied without waiting for the window to
    // handle the event.
    m_view->CallJScript0(QStringLiteral("ClearText"));
    m_view->FocusElement(QStringLiteral("TEXT"));
}

// Posted, so the window does not close from inside the editor's key filter, which is still
// handling the key.
void CChatWrite::OnEscape() {
    if (parentWidget())
        platform::postMessage(parentWidget(), platform::WM_COMMAND, 10200);
}

// Callers change their member field first, because applyViewStyle reads the fields. The function
// passed in runs twice, once for each settings copy, so it must assign a value; one that flipped a
// flag could leave the copies different. It runs before this returns, which lets callers capture
// locals by reference.
void CChatWrite::storeFormat(const std::function<void(CSetupData&)>& write) {
    applyViewStyle();
    // A new panel takes its format from the live copy, so both copies are written before saving.
    write(m_settings.Live());
    write(m_settings.Stored());
    m_settings.Save();
    if (m_view) {
        // The button or box that changed the format would keep the keyboard: typing goes on in
        // the text.
        if (QWidget* browser = m_view->BrowserWidget())
            browser->setFocus(Qt::OtherFocusReason);
        // Widget focus brings the keys to the browser; this puts the caret into the text element
        // within the page.
        m_view->FocusElement(QStringLiteral("TEXT"));
    }
}

void CChatWrite::applyViewStyle() {
    if (!m_view)
        return;
    // The setters prepare the values and ApplyStyle passes them to the page in a single script
    // call, so it has to come last.
    m_view->SetColor(CQNUtility::ColorToHex(m_color));
    m_view->SetBold(m_bold);
    m_view->SetItalic(m_italic);
    m_view->SetUnderline(m_underline);
    m_view->SetFontFamily(m_fontName);
    m_view->SetFontSize(m_fontSize);
    m_view->ApplyStyle();
}

void CChatWrite::OnFontName(const QString& name) {
    m_fontName = name;
    storeFormat([&](CSetupData& s) { s.m_fontName = name; });
}

void CChatWrite::OnFontSize(int points) {
    m_fontSize = points;
    // Keeps the box in step when the size comes from somewhere other than the box.
    if (m_fontSizeBox)
        m_fontSizeBox->setCurrentText(QString::number(points));
    storeFormat([&](CSetupData& s) { s.m_fontSize = points; });
}

void CChatWrite::OnBold() {
    // The flag is an int, and the negation makes it exactly 0 or 1. It flips before storeFormat,
    // which sends and saves the new value.
    m_bold = !m_bold;
    if (m_boldButton) {
        m_boldButton->m_toggle = m_bold;
        m_boldButton->update();
    }
    storeFormat([&](CSetupData& s) { s.m_fontBold = m_bold; });
}

void CChatWrite::OnItalic() {
    m_italic = !m_italic;
    // The button may not exist yet if this is called before OnInitDialog; the format is still
    // changed and saved.
    if (m_italicButton) {
        m_italicButton->m_toggle = m_italic;
        m_italicButton->update();
    }
    storeFormat([&](CSetupData& s) { s.m_fontItalic = m_italic; });
}

void CChatWrite::OnUnderline() {
    m_underline = !m_underline;
    if (m_underlineButton) {
        m_underlineButton->m_toggle = m_underline;
        m_underlineButton->update();
    }
    storeFormat([&](CSetupData& s) { s.m_fontUnderline = m_underline; });
}

void CChatWrite::OnColor() {
    QColorDialog dialog(QColor(Qt::black), this);
    if (dialog.exec() == QDialog::Accepted) {
        // Red 255, green 128 and blue 0 give 0x000080FF, that is 33023.
        const QColor c = dialog.selectedColor();
        // Kept as the settings keep it: 0x00BBGGRR.
        m_color = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
        const uint32_t colour = m_color;
        storeFormat([colour](CSetupData& s) { s.m_fontColor = static_cast<int>(colour); });
        return;
    }
    // A cancelled dialog changes and saves nothing; it just gives the caret back to the text.
    if (m_view)
        m_view->FocusElement(QStringLiteral("TEXT"));
}

void CChatWrite::OnFaces() {
    const QPoint panelTopLeft = mapToGlobal(QPoint(0, 0));
    const QRect button = m_faceButton ? QRect(m_faceButton->mapToGlobal(QPoint(0, 0)), m_faceButton->size()) : QRect();
    // The picker is made at the first click and kept as a child of the panel. Later clicks take
    // the path below, which places it anew because the window may have moved.
    if (!m_face) {
        m_face = new CFace(this);
        for (int i = 0; i < 90; ++i)
            m_face->m_pictureIds << CQNUtility::kClassicEmoticonBase + i;
        m_face->m_anchor = QPoint(button.right() < 300 ? 300 : panelTopLeft.x() + 300, std::max(button.top(), 270));
        m_face->show();
        // Shown, it goes when the user turns elsewhere.
        m_face->m_closable = 1;
        return;
    }
    // The anchor is the picker's bottom right corner, so it opens above the button. The two tests
    // keep its left and top edges from going below 0. With the panel at x 100, button right 397
    // and top 600, and a picker of 420 by 250, the anchor becomes (420, 600) and the picker covers
    // x from 0 and y from 350.
    QPoint anchor(panelTopLeft.x() + 300, button.top());
    const QSize size = m_face->size();
    if (button.right() < size.width())
        anchor.setX(size.width());
    if (button.top() < size.height())
        anchor.setY(size.height());
    m_face->setGeometry(QRect(anchor - QPoint(size.width(), size.height()), size));
    m_face->show();
    m_face->m_closable = 1;
}

void CChatWrite::OnScreenCapture() {
    if (!parentWidget())
        return;
    if (m_runCaptureOverlay) {
        // The overlay leaves its picture on the clipboard.
        if (m_runCaptureOverlay(this) == QDialog::Accepted)
            insertPicture(QApplication::clipboard()->image());
        return;
    }
    // The overlay's own picture, not the clipboard read again: on a busy X server that read was
    // seen to give the picture pasted before the capture. An overlay ended as accepted without
    // taking a picture itself leaves it on the clipboard.
    CScreenDlg overlay(this, m_captureSnapshot);
    // A cancelled overlay leaves the editor as it was, and insertPicture drops a null image, so an
    // empty clipboard adds nothing.
    if (overlay.exec() == QDialog::Accepted)
        insertPicture(overlay.Picture().isNull() ? QApplication::clipboard()->image() : overlay.Picture());
}

void CChatWrite::OnHistory() {
    // The state is read back from the window after the toggle instead of flipping the button, so
    // the button shows what the window really did. A parent of another type has no history to
    // toggle, and the call ends there.
    int shown = 0;
    if (auto* chat = qobject_cast<CChat*>(parentWidget())) {
        chat->ToggleHistory();
        shown = chat->IsHistoryShown();
    } else if (auto* group = qobject_cast<CGroupChat*>(parentWidget())) {
        group->ToggleHistory();
        shown = group->m_historyShown;
    } else {
        return;
    }
    if (m_historyButton) {
        m_historyButton->m_toggle = shown;
        m_historyButton->update();
    }
}

void CChatWrite::OnQuickReply(int id) {
    if (id == kQuickSettings) {
        // The settings dialog on its page of quick and automatic replies.
        m_host.ShowSetupDialog(this, kQuickReplyPage);
        return;
    }
    if (!m_view)
        return;
    const QStringList phrases = m_settings.Live().m_quickReplies;
    // Command 9005 gives index 2, the third phrase. The test below also covers ids within the
    // command range but past the end of the list.
    const int n = id - kQuickFirst;
    if (n < 0 || n >= phrases.size())
        return;
    // Sending waits for the script's answer; reading the editor sooner could miss the phrase. The
    // null anchor means a blank phrase ends in the hint and does not open the menu again.
    QPointer<CChatWrite> alive(this);
    m_view->CallJScript1(QStringLiteral("MoveToText"), CSetupData::QuickReplyText(phrases.at(n)),
                         [alive](int, const QVariant&) {
                             if (alive)
                                 alive->Send(nullptr);
                         });
}

// Format 2 is what the editor's Paste passes for a picture; other values are ignored.
void CChatWrite::InsertClipboardPicture(int format) {
    if (format != 2)
        return;
    insertPicture(QApplication::clipboard()->image());
}

void CChatWrite::insertPicture(const QImage& picture) {
    if (picture.isNull() || !m_view)
        return;
    const QString temp = withSlash(m_host.DataFolder()) + QStringLiteral("temp/");
    // Creates missing parent folders too, and an existing folder is no error.
    QDir().mkpath(temp);
    // The page refers to the picture by its path, so a reused name would put another image behind
    // one already in the text.
    const QString name = UniquePictureName(temp, chattext::PictureNameFromTime(CQNUtility::GetCurrentTimeText()),
                                           QStringLiteral(".png"));
    const QString path = temp + name + QStringLiteral(".png");
    // After a failed save the page is not told anything, so it never points at a file that was not
    // written.
    if (!picture.save(path, "PNG"))
        return;
    m_view->CallJScript2(QStringLiteral("AddCaptureElement"), path, name);
}

// An empty std::function throws when called, hence the test. Pasted files are taken for owner kind
// 0 alone.
void CChatWrite::PasteFiles(const QStringList& paths) {
    if (m_ownerKind == 0 && m_sendFiles)
        m_sendFiles(paths);
}

// Unlike a paste, a drop also works for kind 2, through its own callback. Kind 1 takes no files
// either way.
void CChatWrite::DropFiles(const QStringList& paths) {
    if (m_ownerKind == 0)
        PasteFiles(paths);
    else if (m_ownerKind == 2 && m_sendAttachments)
        m_sendAttachments(paths);
}
