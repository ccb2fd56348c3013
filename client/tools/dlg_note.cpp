/*
 * Runs one desktop note: a frameless window with image buttons around an editing view. Buttons and
 * WM_COMMAND messages meet in OnCommand; saving and closing first read the text from the view and
 * go on in its callback. A save is handed to the main page and stays open until WM_NOTE_SAVED
 * arrives or the answer timer fires, and either failure puts the earlier text back into m_content.
 * The note does not destroy itself: it posts a notice to the main window, at most once for
 * closing. Dragging and resizing go to the window system first and are done by hand if that
 * refuses.
 */
#include "tools/dlg_note.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "core/setup_data.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "tools/dlg_note_color.h"
#include "tools/note_reply.h"
#include "tools/note_view.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QWindow>

namespace notehit {

// The order of the tests decides the corners. The bottom right one is tested before the bottom and
// right edges, which would otherwise claim its outer pixels; a top corner counts as the top edge
// and the bottom left one as the left edge. Everything inside is caption, so the note can be
// dragged by any part of its own surface.
int HitTest(const QSize& size, const QPoint& pos) {
    const int x = pos.x(), y = pos.y(), w = size.width(), h = size.height();
    if (y < kBorder)
        return HTTOP;
    if (x < kBorder)
        return HTLEFT;
    if (x > w - kCorner && y > h - kCorner)
        return HTBOTTOMRIGHT;
    if (y > h - kBorder)
        return HTBOTTOM;
    if (x > w - kBorder)
        return HTRIGHT;
    return HTCAPTION;
}

// A resize command is SC_SIZE plus the side's number, 1 to 8. StartSystemCommand and
// mouseMoveEvent subtract SC_SIZE again and use the side as a table index, so the numbers and both
// tables must keep the same order. A code that HitTest does not return gives 0.
int SysCommandFor(int hit) {
    switch (hit) {
    case HTCAPTION:
        return SC_MOVE_CAPTION;
    case HTLEFT:
        return SC_SIZE + WMSZ_LEFT;
    case HTRIGHT:
        return SC_SIZE + WMSZ_RIGHT;
    case HTTOP:
        return SC_SIZE + WMSZ_TOP;
    case HTBOTTOM:
        return SC_SIZE + WMSZ_BOTTOM;
    case HTBOTTOMRIGHT:
        return SC_SIZE + WMSZ_BOTTOMRIGHT;
    default:
        return 0;
    }
}

} // namespace notehit

namespace {

constexpr int kPngSave = 720, kPngSaveHover = 746, kPngNew = 715, kPngNewHover = 823, kPngClose = 740,
              kPngCloseHover = 741, kPngColour = 754, kPngColourHover = 743, kPngZoom = 747, kPngZoomHover = 786,
              kPngGrip = 794;

QString langText(const char* key, const char16_t* fallback) {
    return CQNUtility::GetLangString(QString::fromLatin1(key), QString::fromUtf16(fallback));
}

QString title() {
    return langText("NOTE_CLOSE_TEXT2", u"ZAV PC客户端");
}

// Red goes into the low byte, the order of a Windows COLORREF: QColor(255, 244, 152) becomes
// 0x98F4FF.
uint32_t colorRef(const QColor& c) {
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

} // namespace

// Leaves the functions that depend on the main window empty for the caller to fill. mainWindow and
// savePlace are tested before use and may stay empty; hasPage and callPage are called untested, so
// they must be set before a note is saved or a stored one recoloured.
NoteServices NoteServices::Standard(OaServerSource oaServer, ViewContext views) {
    return {.oaServer = std::move(oaServer),
            // The note service answers in UTF-8, whatever the OA pages use.
            .httpGet = [](const QString& url, QString& body) { return CQNUtility::HttpGetText(url, body, true); },
            .hasPage = {},
            .callPage = {},
            .ask =
                [](const QString& text, const QString& caption, bool yesNo) {
                    QMessageBox box(QMessageBox::NoIcon, caption, text,
                                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
                    // True only for Yes. A notice with just an OK button therefore returns false,
                    // and its callers ignore the result.
                    return box.exec() == QMessageBox::Yes;
                },
            .mainWindow = {},
            .savePlace = {},
            .views = std::move(views)};
}

// The first colour fills the frame and the button backgrounds, the second is the paper of the
// view. An index outside 0 to 4 gives pair 1, the colour a new note starts with.
std::array<QColor, 2> CDlgNote::ColourPair(int index) {
    static const std::array<QColor, 2> pairs[5] = {{QColor(108, 173, 227), QColor(120, 193, 252)},
                                                   {QColor(229, 218, 126), QColor(255, 244, 152)},
                                                   {QColor(157, 216, 122), QColor(175, 242, 137)},
                                                   {QColor(226, 116, 127), QColor(252, 129, 140)},
                                                   {QColor(211, 211, 211), QColor(235, 235, 235)}};
    return pairs[index >= 0 && index < 5 ? index : 1];
}

// An index outside 0 to 5 reads as 2, "100%", the same default that ShowContent and SetZoom use.
QString CDlgNote::ZoomText(int index) {
    static const char* const texts[6] = {"50%", "75%", "100%", "125%", "150%", "200%"};
    return QString::fromLatin1(texts[index >= 0 && index <= 5 ? index : 2]);
}

CDlgNote::CDlgNote(NoteServices services, QWidget* parent)
    : MessageReceiver<QWidget>(parent), m_services(std::move(services)) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // A note appears on the desktop; it never takes the focus from what the user is doing.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, moves arrive only while a button is held, and mouseMoveEvent could not
    // show the resize cursors on hover.
    setMouseTracking(true);
    platform::SetDlgItemId(this, IDD);
    m_color = 1;
    m_showFlag = 0;
    for (int i = 0; i <= 5; ++i)
        m_zoomTexts << ZoomText(i);

    const struct {
        CPngButton** button;
        int id, normal, hover;
        const char* tipKey;
        const char16_t* tip;
    } buttons[] = {
        {&m_save, IDC_SAVE, kPngSave, kPngSaveHover, "NOTE_SAVE_TITLE", u"保存便签"},
        {&m_new, IDC_NEW, kPngNew, kPngNewHover, "NOTE_CREATE_TITLE", u"创建新便签"},
        {&m_close, IDC_CLOSE, kPngClose, kPngCloseHover, "NOTE_CLOSE_TITLE", u"关闭便签"},
        {&m_colour, IDC_COLOUR, kPngColour, kPngColourHover, "NOTE_SKIN_TITLE", u"更换便签颜色"},
        {&m_zoom, IDC_ZOOM, kPngZoom, kPngZoomHover, "NOTE_SACLE_TITLE", u"改变内容大小"},
    };
    for (const auto& b : buttons) {
        auto* button = new CPngButton(this);
        button->SetPngImages(b.normal, b.hover, b.hover, b.hover);
        button->SetTextColors(0xFFFFFF, 0xFFFFFF);
        button->SetTextOffset(17, 0);
        // A click on a button must not take the keyboard focus away from the text being edited.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(langText(b.tipKey, b.tip));
        platform::SetDlgItemId(button, b.id);
        // The id is copied into the lambda because the table and the loop variable are gone when
        // the button is clicked.
        QObject::connect(button, &QPushButton::clicked, this, [this, id = b.id] { OnCommand(id); });
        *b.button = button;
    }
    // The zoom text fits the 10-pixel zoom button.
    QFont small = font();
    small.setPixelSize(9);
    setFont(small);
    m_zoom->SetTextMargin(13);
    m_zoom->SetTextColors(0x000000, 0x000000);

    // The view takes the place of the template's static control.
    auto* placeholder = new QWidget(this);
    // CreateFromStatic is given only this id, so the placeholder must carry it before the view is
    // made. Its rectangle is the one resizeEvent gives the view in a note of 262 by 295 pixels.
    platform::SetDlgItemId(placeholder, IDC_VIEW);
    placeholder->setGeometry(1, 35, 260, 239);
    m_view = new CNoteView(m_services.views, this);
    m_view->SetOwner(this);
    m_view->CreateFromStatic(IDC_VIEW, this);
    m_pGrip = QImage(QStringLiteral(":/png/%1.png").arg(kPngGrip));
}

CDlgNote::~CDlgNote() {
    m_timers.KillAll();
    // The place of a stored note outlives its window; a note the server never stored has no row.
    if (!m_newFlag) {
        // savePlace reads the place from the note's own fields, so these must be brought up to
        // date first.
        SyncPlace();
        if (m_services.savePlace)
            m_services.savePlace(*this);
    }
    // The pointer is a guarded one: if the picker is already gone it is null and the delete does
    // nothing.
    delete m_pColorDlg.data();
}

// Expects m_content, m_color and m_scale to be filled in. Once the user has begun editing, the
// view gets the content but is not told to show it, and a scale outside 0 to 5 is reset to 2
// before it is used as an index.
void CDlgNote::ShowContent() {
    m_view->SetContent(m_content);
    if (!m_edited)
        m_view->ShowContentNow();
    if (m_scale < 0 || m_scale > 5)
        m_scale = 2;
    m_zoom->setText(m_zoomTexts.at(m_scale));
    m_view->SetZoomText(m_zoomTexts.at(m_scale));
    ApplyColour();
}

void CDlgNote::ApplyColour() {
    // The view gets the lighter paper colour before its settings are applied again, while the
    // window around it takes the darker frame colour.
    m_view->SetBackColor(CQNUtility::ColorToHex(colorRef(ColourPair(m_color)[1])));
    m_view->ReapplyViewSettings();
    QPalette p = palette();
    p.setColor(QPalette::Window, ColourPair(m_color)[0]);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    update();
}

// Takes a menu command, not an index: IDM_ZOOM_FIRST + 3 selects "125%". A command outside the six
// steps selects "100%".
void CDlgNote::SetZoom(int command) {
    int index = command - IDM_ZOOM_FIRST;
    if (index < 0 || index > 5)
        index = 2;
    m_scale = index;
    m_view->SetZoom(m_zoomTexts.at(index));
    m_zoom->setText(m_zoomTexts.at(index));
}

void CDlgNote::DrawButtonBackground(QWidget* button, QPainter& painter) {
    painter.fillRect(QRect(QPoint(0, 0), button->size()), ColourPair(m_color)[0]);
}

// Right and bottom are stored as exclusive edges, unlike QRect::right(). A note at x 100 that is
// 262 wide gets m_right 362, where QRect::right() would say 361.
void CDlgNote::SetRecordPlace(const QRect& place) {
    m_left = place.x();
    m_top = place.y();
    m_right = place.x() + place.width();
    m_bottom = place.y() + place.height();
}

// The stored place is not updated while the note is dragged, so this has to run before anyone
// reads it.
void CDlgNote::SyncPlace() {
    SetRecordPlace(geometry());
}

// Returns 0 for every message, handled or not. WM_NOTE_SAVED brings the result in wParam, 0 for a
// failure, and 1 in lParam when a new note was stored for the first time.
intptr_t CDlgNote::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_NOTE_COLOUR:
        OnColourChanged();
        break;
    case WM_NOTE_RELOAD:
        OnEditingStarted();
        break;
    case WM_NOTE_SAVED:
        OnSaved(message.wParam, message.lParam);
        break;
    case platform::WM_COMMAND:
        OnCommand(int(message.wParam));
        break;
    default:
        break;
    }
    return 0;
}

void CDlgNote::OnCommand(int id) {
    switch (id) {
    case IDC_SAVE:
        Save();
        break;
    case IDC_CLOSE:
        Close();
        break;
    case IDC_NEW:
        PostToMain(NOTIFY_NEW_NOTE);
        break;
    case IDC_COLOUR:
        ShowColourPicker();
        break;
    case IDC_ZOOM:
        ShowZoomMenu();
        break;
    default:
        if (id >= IDM_ZOOM_FIRST && id <= IDM_ZOOM_LAST)
            SetZoom(id);
        break;
    }
}

// The message is handled later, when the note may be gone. The raw pointer in lParam says which
// note was meant; the guarded pointer in the payload turns null once the note is destroyed. With
// no main window the notice is dropped.
void CDlgNote::PostToMain(int code) {
    QObject* main = m_services.mainWindow ? m_services.mainWindow() : nullptr;
    if (!main)
        return;
    platform::postMessage(main, WM_APP_EVENT, uintptr_t(code), reinterpret_cast<intptr_t>(this),
                          platform::makePayload(QPointer<CDlgNote>(this)));
}

void CDlgNote::TellNotSaved() {
    m_services.ask(langText("NOTE_SAVE_FAILED", u"便签没有保存，请稍后再试。"), title(), false);
}

// Only sends the text; the outcome arrives in OnSaved or OnTimer. A second call is ignored while
// an answer is awaited, and each path that gives up clears m_closeAfterSave, so that a later save
// does not close the note unasked.
void CDlgNote::Save() {
    if (AwaitsSaveAnswer())
        return;
    if (!m_services.hasPage()) {
        // Without the main page nothing can store the note: say so, and keep it open.
        m_closeAfterSave = false;
        TellNotSaved();
        return;
    }
    m_view->ReadContent([this](int, const QString& content) {
        if (content.isEmpty()) {
            m_closeAfterSave = false;
            m_services.ask(langText("NOTE_CLOSE_TEXT3", u"  请输入便签内容"), title(), false);
            m_view->FocusElement(QStringLiteral("TEXT"));
            return;
        }
        QStringList call;
        // A new note has no server id yet and is sent under a key, while a stored one is addressed
        // by m_noteId. The five random digits tell apart keys made from the same time stamp; they
        // are added as characters, so leading zeros such as in 00417 stay. Each attempt makes a
        // new key.
        if (m_newFlag) {
            QString digits;
            for (int i = 0; i < 5; ++i)
                digits += QChar(u'0' + QRandomGenerator::global()->bounded(10));
            m_key = CQNUtility::GetTimeStampDigits() + digits;
            call = {QStringLiteral("add_note"), m_key, content, QString::number(m_color), QString::number(m_showFlag)};
        } else {
            call = {QStringLiteral("update_note"), QString::number(m_noteId), content, QString::number(m_color),
                    QString::number(m_showFlag)};
        }
        if (!m_services.callPage(call)) {
            m_closeAfterSave = false;
            TellNotSaved();
            return;
        }
        // The new text is taken as saved before the answer is known, so the old one is kept first.
        // If "a" was changed to "ab" and the save fails, m_content returns to "a", and Close again
        // sees that the view's "ab" differs.
        m_contentBeforeSave = m_content;
        m_content = content;
        m_view->SetContent(content);
        m_view->UpdateSign();
        m_timers.SetTimer(kSaveAnswerTimer, m_saveAnswerMs);
    });
}

void CDlgNote::OnTimer(int id) {
    if (id != kSaveAnswerTimer)
        return;
    // The timer repeats, so it is stopped before the message box opens; otherwise it could fire
    // again while the box waits for the user.
    m_timers.KillTimer(kSaveAnswerTimer);
    // No answer: the page never stored it. The note stays, as edited as before.
    m_content = m_contentBeforeSave;
    m_closeAfterSave = false;
    TellNotSaved();
}

void CDlgNote::OnSaved(uintptr_t result, intptr_t firstSave) {
    // A failure that concerns nothing is dropped: no answer awaited, no close pending and no
    // unsaved edit. A success is taken even after the timer has given up.
    if (!AwaitsSaveAnswer() && !m_closeAfterSave && !m_edited && result == 0)
        return;
    m_timers.KillTimer(kSaveAnswerTimer);
    if (result == 0) {
        // The page could not store it: the text stays unsaved and the note open.
        m_content = m_contentBeforeSave;
        m_edited = true;
        m_closeAfterSave = false;
        TellNotSaved();
        return;
    }
    m_edited = false;
    // From here on Save sends update_note instead of add_note, colour changes go to the server at
    // once and the destructor stores the note's place.
    if (firstSave == 1)
        m_newFlag = 0;
    m_view->UpdateSign();
    if (m_closeAfterSave) {
        SyncPlace();
        // Several closes can be under way at once, since Close waits for the view; the flag lets
        // only the first one post the notice.
        if (!m_closePosted) {
            m_closePosted = true;
            PostToMain(NOTIFY_NOTE_CLOSED);
        }
    }
}

void CDlgNote::Close() {
    SyncPlace();
    m_view->ReadContent([this](int ok, const QString& content) {
        if (m_closePosted)
            return;
        // Asks only if the text was read, differs from m_content and editing had begun. On yes the
        // close waits for OnSaved, which posts the notice after a success; on no the changes are
        // dropped and the note closes at once.
        if (ok && content != m_content && m_edited) {
            if (m_services.ask(langText("NOTE_CLOSE_TEXT1", u"  便签未保存，是否保存？"), title(), true)) {
                m_closeAfterSave = true;
                Save();
                return;
            }
        }
        m_closePosted = true;
        PostToMain(NOTIFY_NOTE_CLOSED);
    });
}

void CDlgNote::OnColourChanged() {
    ApplyColour();
    update();
    m_view->FocusElement(QStringLiteral("TEXT"));
    // The colour of a note not yet stored travels with add_note. A stored note sends it right
    // away, without a save of the text, and the page is told as well; the reply text is not used.
    if (m_newFlag)
        return;
    QString ignored;
    m_services.httpGet(QStringLiteral("%1/general/ipanel/note/action.php?app=vantrel&action=set_color_by_id&note_id=%2"
                                      "&color=%3")
                           .arg(m_services.oaServer.Url())
                           .arg(m_noteId)
                           .arg(m_color),
                       ignored);
    m_services.callPage({QStringLiteral("update_note_color"), QString::number(m_noteId), QString::number(m_color)});
}

// Replaces text, colour and show flag of a stored note with the server's present copy, so that
// editing starts from that. The note counts as edited even if the request or the parsing fails; it
// then keeps what it had.
void CDlgNote::OnEditingStarted() {
    m_edited = true;
    if (m_newFlag)
        return;
    QString body;
    if (!m_services.httpGet(QStringLiteral("%1/general/ipanel/note/action.php?action=get_one&note_id=%2")
                                .arg(m_services.oaServer.Url())
                                .arg(m_noteId),
                            body))
        return;
    std::vector<CNoteRecord> notes;
    if (!ParseNoteReply(body.toUtf8(), notes, false) || notes.empty())
        return;
    const CNoteRecord& fetched = notes.front();
    m_content = fetched.m_content;
    m_view->SetContent(m_content);
    // A colour the table does not have keeps the note's own.
    if (fetched.m_color >= 0 && fetched.m_color < 5)
        m_color = fetched.m_color;
    ApplyColour();
    m_showFlag = fetched.m_showFlag;
    update();
}

void CDlgNote::ShowZoomMenu() {
    // The menu is built once and reused, each item carrying its command as data for SetZoom. popup
    // returns at once, so the choice arrives through the triggered signal.
    if (!m_zoomMenu) {
        m_zoomMenu = new QMenu(this);
        platform::SetDlgItemId(m_zoomMenu, 723);
        for (int i = 0; i <= 5; ++i) {
            QAction* item = m_zoomMenu->addAction(m_zoomTexts.at(i));
            item->setData(IDM_ZOOM_FIRST + i);
        }
        QObject::connect(m_zoomMenu, &QMenu::triggered, this, [this](QAction* item) { SetZoom(item->data().toInt()); });
    }
    const QList<QAction*> items = m_zoomMenu->actions();
    // Only the current zoom carries a mark.
    for (int i = 0; i < items.size(); ++i) {
        // Set on every showing, so that the item marked last time loses its mark when the zoom has
        // changed. With m_scale 2 only the third item, "100%", is checked.
        items.at(i)->setCheckable(i == m_scale);
        items.at(i)->setChecked(i == m_scale);
    }
    m_zoomMenu->popup(m_zoom->mapToGlobal(QPoint(0, 15)));
}

void CDlgNote::ShowColourPicker() {
    const QRect client(mapToGlobal(QPoint(0, 0)), size());
    // The picker lies 16 pixels inside the right edge: for a note at x 100 that is 262 wide, the
    // edge is 362 and the picker covers 286 to 345.
    const QRect place(client.right() + 1 - 76, client.top() + 30, 60, 133);
    if (!m_pColorDlg) {
        m_pColorDlg = new CDlgNoteColor(this);
        m_pColorDlg->setGeometry(place);
        m_pColorDlg->show();
        return;
    }
    m_pColorDlg->setGeometry(place);
    m_pColorDlg->show();
    m_pColorDlg->raise();
    m_pColorDlg->activateWindow();
    m_pColorDlg->setFocus();
}

void CDlgNote::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int cx = width(), cy = height();
    // Updates are held back while the six children move, so that the note is repainted once for
    // the whole layout.
    setUpdatesEnabled(false);
    // The buttons keep their distance from the right edge. The second point is exclusive, and
    // QRect wants an inclusive corner, hence the QPoint(1, 1): at width 262 the save button covers
    // x 152 to 169, 18 pixels.
    m_save->setGeometry(QRect(QPoint(cx - 110, 9), QPoint(cx - 92, 27) - QPoint(1, 1)));
    m_new->setGeometry(QRect(QPoint(cx - 82, 9), QPoint(cx - 64, 27) - QPoint(1, 1)));
    m_colour->setGeometry(QRect(QPoint(cx - 54, 9), QPoint(cx - 34, 27) - QPoint(1, 1)));
    m_close->setGeometry(QRect(QPoint(cx - 24, 9), QPoint(cx - 6, 27) - QPoint(1, 1)));
    m_view->setGeometry(QRect(QPoint(1, 35), QPoint(cx - 1, cy - 21) - QPoint(1, 1)));
    m_zoom->setGeometry(QRect(QPoint(cx - 73, cy - 15), QPoint(cx - 31, cy - 5) - QPoint(1, 1)));
    setUpdatesEnabled(true);
    update();
}

void CDlgNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ColourPair(m_color)[0]);
    // The grip is only a picture; HitTest decides where the corner can be grabbed.
    if (!m_pGrip.isNull())
        painter.drawImage(width() - 2 - m_pGrip.width(), height() - 2 - m_pGrip.height(), m_pGrip);
}

// The window system is asked first, and if it takes over, m_manualCommand stays 0 and
// mouseMoveEvent does not move the note. The table is indexed by the side number, with entry 0
// unused; a command that is no side, such as 0, is ignored.
void CDlgNote::StartSystemCommand(int command, const QPoint& globalPos) {
    QWindow* window = windowHandle();
    if (command == notehit::SC_MOVE_CAPTION) {
        if (window && window->startSystemMove())
            return;
    } else {
        static const Qt::Edges edges[9] = {{},
                                           Qt::LeftEdge,
                                           Qt::RightEdge,
                                           Qt::TopEdge,
                                           Qt::TopEdge | Qt::LeftEdge,
                                           Qt::TopEdge | Qt::RightEdge,
                                           Qt::BottomEdge,
                                           Qt::BottomEdge | Qt::LeftEdge,
                                           Qt::BottomEdge | Qt::RightEdge};
        const int side = command - notehit::SC_SIZE;
        if (side < 1 || side > 8)
            return;
        if (window && window->startSystemResize(edges[side]))
            return;
    }
    // Without a window manager the note follows the mouse itself.
    m_manualCommand = command;
    // The moves that follow are measured from this starting point and geometry, not from the
    // previous move, so rounding and limits do not add up.
    m_grabGlobal = globalPos;
    m_grabGeometry = geometry();
}

void CDlgNote::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int hit = notehit::HitTest(size(), event->position().toPoint());
    StartSystemCommand(notehit::SysCommandFor(hit), event->globalPosition().toPoint());
}

void CDlgNote::mouseMoveEvent(QMouseEvent* event) {
    // No manual drag is running, so only the cursor is chosen. The entries for the three corners
    // HitTest does not report are plain arrows.
    if (!m_manualCommand) {
        static const Qt::CursorShape shapes[] = {Qt::ArrowCursor,   Qt::SizeHorCursor, Qt::SizeHorCursor,
                                                 Qt::SizeVerCursor, Qt::ArrowCursor,   Qt::ArrowCursor,
                                                 Qt::SizeVerCursor, Qt::ArrowCursor,   Qt::SizeFDiagCursor};
        const int command = notehit::SysCommandFor(notehit::HitTest(size(), event->position().toPoint()));
        setCursor(command == notehit::SC_MOVE_CAPTION ? Qt::ArrowCursor : shapes[command - notehit::SC_SIZE]);
        return;
    }
    const QPoint d = event->globalPosition().toPoint() - m_grabGlobal;
    QRect g = m_grabGeometry;
    // The dragged edge stops at this distance from the opposite one, which stays in place. With
    // left 100 and right 361, pulling the left edge 300 to the right gives min(400, 221) = 221. As
    // QRect counts both edges, the smallest note is 141 by 91.
    const int minW = 140, minH = 90;
    using namespace notehit;
    switch (m_manualCommand) {
    case SC_MOVE_CAPTION:
        g.translate(d);
        break;
    case SC_SIZE + WMSZ_LEFT:
        g.setLeft(std::min(g.left() + d.x(), g.right() - minW));
        break;
    case SC_SIZE + WMSZ_RIGHT:
        g.setRight(std::max(g.right() + d.x(), g.left() + minW));
        break;
    case SC_SIZE + WMSZ_TOP:
        g.setTop(std::min(g.top() + d.y(), g.bottom() - minH));
        break;
    case SC_SIZE + WMSZ_BOTTOM:
        g.setBottom(std::max(g.bottom() + d.y(), g.top() + minH));
        break;
    case SC_SIZE + WMSZ_BOTTOMRIGHT:
        g.setRight(std::max(g.right() + d.x(), g.left() + minW));
        g.setBottom(std::max(g.bottom() + d.y(), g.top() + minH));
        break;
    default:
        break;
    }
    setGeometry(g);
}

void CDlgNote::mouseReleaseEvent(QMouseEvent*) {
    m_manualCommand = 0;
}

void CDlgNote::closeEvent(QCloseEvent* event) {
    // Closing asks as the close button does; the main window destroys the note.
    event->ignore();
    // The window must outlive this call, because Close goes on in the view's callback and may
    // still start a save.
    Close();
}

void CDlgNote::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc neither close nor press a button.
    event->accept();
}
