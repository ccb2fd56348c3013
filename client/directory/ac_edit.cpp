/*
 * Attaches a search popup to a line edit or combo box through event filters. Typing only raises a
 * change flag; a timer tick clears it, reads the text, shows or hides the popup and passes the
 * text on for searching. While the popup is visible, Enter, Esc and the vertical arrows steer it
 * instead of the box. Entries, ticks and filtered events have no effect until Init has recognised
 * the control, and SetMode calls Init if that has not happened yet.
 */
#include "directory/ac_edit.h"

#include "directory/search_result_dlg.h"
#include "directory/search_result_view.h"
#include "platform/messages.h"
#include "platform/timers.h"
#include "core/view_messages.h"
#include "webview/web_html_view.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>

CACEdit::CACEdit(QWidget* control, std::function<const CElementUser*(int32_t uid)> findUser, ViewContext views)
    : m_control(control), m_findUser(std::move(findUser)), m_views(std::move(views)),
      m_timers(std::make_unique<platform::TimerTable>([this](int id) { OnTimer(id); })) {}

CACEdit::~CACEdit() {
    m_timers->KillAll();
    if (m_control)
        m_control->removeEventFilter(this);
    if (m_comboEdit)
        m_comboEdit->removeEventFilter(this);
    // The popup is a child of the control, so it would outlive this object whenever the control
    // does. If the control went first, the QPointer is already null and the delete does nothing.
    delete m_popup.data();
}

CSearchResultDlg* CACEdit::Popup() const {
    return m_popup;
}

void CACEdit::Init() {
    // A recognised control sets m_kind to 1 or 2, so later calls return here. An unrecognised one
    // stays at -1, with nothing connected and no popup.
    if (m_kind != -1 || !m_control)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(m_control.data())) {
        m_kind = 1;
        QObject::connect(edit, &QLineEdit::textChanged, this, [this] { m_changed = 1; });
    } else if (auto* combo = qobject_cast<QComboBox*>(m_control.data())) {
        m_kind = 2;
        // Null for a combo box that is not editable. The inner edit is filtered as well because
        // the margins follow its resize events, not the combo's.
        m_comboEdit = combo->lineEdit();
        QObject::connect(combo, &QComboBox::editTextChanged, this, [this] { m_changed = 1; });
        if (m_comboEdit)
            m_comboEdit->installEventFilter(this);
    } else {
        return;
    }
    m_control->installEventFilter(this);
    m_popup = new CSearchResultDlg(m_control, m_findUser, m_views);
    centreText();
}

void CACEdit::SetMode(int mode) {
    if (m_kind == -1)
        Init();
    // 16 becomes 17, which is 16 plus kModeWholeText, so OnTimer searches in that mode; 2 would
    // stay 2 and its ticks would not search.
    m_mode = mode == 16 ? 17 : mode;
}

void CACEdit::AddEntry(const QString& name, const QString& pinyin, const QString& workPhone, const QString& mobile,
                       const QString& qq, const QString& email, int32_t uid) {
    if (m_kind == -1 || !m_popup)
        return;
    m_popup->AddEntry(name, pinyin, workPhone, mobile, qq, email, uid);
}

void CACEdit::ClearEntries() {
    if (m_kind == -1 || !m_popup)
        return;
    m_popup->ClearEntries();
}

void CACEdit::HidePopups() {
    if (m_popup)
        m_popup->hide();
}

void CACEdit::SetTimer(int id, int milliseconds) {
    m_timers->SetTimer(id, milliseconds);
}

void CACEdit::KillTimer(int id) {
    m_timers->KillTimer(id);
}

bool CACEdit::IsTimerActive(int id) const {
    return m_timers->IsActive(id);
}

void CACEdit::OnTimer(int id) {
    // However many keys were typed since the last tick, they lead to one search at most.
    if (id != m_timerId || m_kind == -1 || !m_changed || !m_popup || !m_control)
        return;
    m_changed = 0;
    m_text = readText();
    if (!m_text.isEmpty()) {
        m_popup->showNormal();
        m_control->setFocus();
    } else {
        m_popup->hide();
    }
    // Reached for an empty text too: the popup is hidden by then, but its search still receives
    // the empty string.
    if (m_mode & kModeWholeText)
        m_popup->Search(m_text);
}

QLineEdit* CACEdit::editPart() const {
    if (m_kind == 1)
        return qobject_cast<QLineEdit*>(m_control.data());
    return m_comboEdit;
}

QString CACEdit::readText() const {
    if (m_kind == 2)
        return static_cast<QComboBox*>(m_control.data())->currentText();
    QLineEdit* edit = editPart();
    return edit ? edit->text() : QString();
}

void CACEdit::centreText() {
    QLineEdit* edit = editPart();
    if (!edit)
        return;
    // Character height plus external leading, as the edit's own font draws it.
    const QFontMetrics metrics(edit->font());
    const int textHeight = metrics.height() + metrics.leading();
    // The spare height is split evenly: an edit 30 high with text 16 high gets 7 above and 7
    // below.
    const int margin = (edit->height() - textHeight) / 2;
    edit->setTextMargins(5, margin, 5, margin);
}

bool CACEdit::preTranslateKey(int key) {
    if (!m_popup || !m_popup->isVisible())
        return false;
    // The popup never takes the focus, so the box hands the page the keys it would have had:
    // Enter opens the highlighted line; Esc leaves the search as a click on a line does.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_popup->View()->CallJScript(QStringLiteral("open_item_active"), {});
        return true;
    }
    if (key == Qt::Key_Escape) {
        m_popup->hide();
        if (BrowserMainWindow* main = GetBrowserMainWindow())
            platform::sendMessage(main->MessageTarget(), WM_HIDE_SEARCH, 0, 0);
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        m_popup->View()->CallJScript1(QStringLiteral("set_item_active"),
                                      QString::number(key == Qt::Key_Down ? 40 : 38));
        return true;
    }
    return false;
}

bool CACEdit::eventFilter(QObject* watched, QEvent* event) {
    if (m_kind == -1)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Keys the box takes must reach it as key presses, not as the host's shortcuts.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Keep these keys in step with preTranslateKey. Accepting the override makes Qt deliver
        // the key as a KeyPress, which the next case can then take.
        if (m_popup && m_popup->isVisible() &&
            (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up ||
             key == Qt::Key_Down))
            event->accept();
        break;
    }
    case QEvent::KeyPress:
        if (preTranslateKey(static_cast<QKeyEvent*>(event)->key()))
            return true;
        break;
    case QEvent::FocusOut:
        if (watched == m_control) {
            m_text = readText();
            // With text left in the box the popup stays open when the focus moves away; only an
            // empty box ends the search.
            if (m_text.isEmpty()) {
                if (m_popup)
                    m_popup->hide();
                if (BrowserMainWindow* main = GetBrowserMainWindow())
                    platform::sendMessage(main->MessageTarget(), WM_HIDE_SEARCH, 0, 0);
            }
        }
        break;
    case QEvent::Resize:
        if (watched == editPart())
            centreText();
        break;
    default:
        break;
    }
    return false;
}
