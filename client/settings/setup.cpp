/*
 * Runs the settings dialog: six pages stand behind a row of buttons, one page shown at a time.
 * OnInitDialog builds the buttons, takes the pages in as children and picks the first one shown.
 * Button clicks go through OnCommand, which leads to ShowPage, OnOK or OnCancel. The pages hold
 * what was entered in fields of their own; OnOK reads them all, writes the values to the live
 * settings, copies those to the stored ones and saves. Only the service mode may differ between
 * the two copies afterwards, until a restart.
 */
#include "settings/setup.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/settings_store.h"
#include "platform/ui.h"
#include "skin/draw_button.h"
#include "skin/png_button.h"

#include <QPainter>
#include <QTransform>
#include <utility>

namespace {

QString Lang(const QString& key) {
    return CQNUtility::GetLangString(key, QStringLiteral("Not found"));
}

// Removes white space inside the text as well as at its ends.
QString WithoutBlanks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            out.append(c);
    return out;
}

// Template ids of pages 1..6.
constexpr int kTemplates[6] = {117, 118, 119, 210, 213, 553};
// Left to right, the buttons stand in this page order.
constexpr int kButtonOrder[6] = {1, 2, 6, 4, 5, 3};
// Created in this page order, as the pages have always been.
constexpr int kCreateOrder[6] = {1, 2, 5, 4, 3, 6};

} // namespace

QString NormaliseOaAddress(const QString& typed) {
    QString address = WithoutBlanks(typed);
    if (address.indexOf(QStringLiteral("//")) < 1)
        address.prepend(QStringLiteral("http://"));
    return address;
}

QString NormaliseImHost(const QString& typed, const QString& normalisedOa) {
    QString host = WithoutBlanks(typed.isEmpty() ? normalisedOa : typed);
    int at = host.indexOf(QStringLiteral("//"));
    if (at >= 1)
        host = host.mid(at + 2);
    // The scheme has to be gone by now, or the colon in "http:" would be found first and leave
    // "http" as the host.
    at = host.indexOf(QLatin1Char(':'));
    if (at >= 1)
        host = host.left(at);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

// The pages are made from m_services because the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so m_services must be declared before the
// page pointers. The pages start without a parent.
CSetup::CSetup(SettingsStore& settings, SetupHotKeys* hotKeys, SetupPageServices pages, SetupProgram program,
               QWidget* parent)
    : CCustDialog(104, parent), m_settings(settings), m_hotKeys(hotKeys), m_services(std::move(pages)),
      m_program(std::move(program)), m_page1(new CSetupPage1(settings, m_services)),
      m_page2(new CSetupPage2(settings, m_services)), m_page3(new CSetupPage3(settings, m_services)),
      m_page4(new CSetupPage4(settings, m_services)), m_page5(new CSetupPage5(settings, m_services)),
      m_page6(new CSetupPage6(settings, m_services)) {
    m_resizable = 0;
    m_showMaxButton = 0;
    m_showMinButton = 0;
    resize(530, 470);
    // Returns the box's answer; OnOK takes 1 as consent to the restart and asks nothing when this
    // function is empty.
    m_showMessage = [this](const QString& text) { return CQNUtility::ShowMessageBox(text, this, 1); };
}

// After OnInitDialog the pages are children and Qt deletes them; deleting those here too would
// free them twice. A dialog destroyed before that step has to free them itself.
CSetup::~CSetup() {
    // Pages that were never made children of the dialog are still ours.
    for (int n = 1; n <= 6; ++n)
        if (CSetupPage* p = Page(n); p && p->parent() != this)
            delete p;
}

// Pages count from 1 to 6; any other number gives null, which ShowPage relies on.
CSetupPage* CSetup::Page(int n) const {
    switch (n) {
    case 1:
        return m_page1;
    case 2:
        return m_page2;
    case 3:
        return m_page3;
    case 4:
        return m_page4;
    case 5:
        return m_page5;
    case 6:
        return m_page6;
    default:
        return nullptr;
    }
}

bool CSetup::OnInitDialog() {
    CCustDialog::OnInitDialog();
    // 1.
    m_title = Lang(QStringLiteral("SETUP_TEXT_TITLE"));
    setWindowTitle(m_title);

    // 2. Page buttons, 60 x 28, 64 apart, below the caption.
    for (int slot = 0; slot < 6; ++slot) {
        // Place and identity differ: slot 2 holds page 6, so that button stands at x = 131 but has
        // the id kFirstPageButton + 5 and sits at index 5 of m_pageButtons.
        const int n = kButtonOrder[slot];
        auto* b = new CDrawButton(this);
        platform::SetDlgItemId(b, kFirstPageButton + n - 1);
        b->setGeometry(3 + 64 * slot, m_captionHeight + 13, 60, 28);
        b->SetPngImages(0, 0, 0, 529);
        b->SetTextColors(0xFFFFFF, 0x000000);
        b->SetTextOffset(17, 0);
        b->setText(Lang(QStringLiteral("SETUP_BTN_PAGE_%1").arg(n)));
        connect(b, &QPushButton::clicked, this, [this, n] { OnCommand(kFirstPageButton + n - 1); });
        b->show();
        m_pageButtons[size_t(n - 1)] = b;
    }

    // 3. OK and Cancel.
    const auto makeButton = [this](int id, const QString& key) {
        auto* b = new CPngButton(this);
        platform::SetDlgItemId(b, id);
        b->resize(75, 29);
        b->SetPngImages(479, 494, 494, -1);
        b->SetTextColors(0xFFFFFF, 0xFFFFFF);
        b->setText(Lang(key));
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        b->show();
        return b;
    };
    m_okButton = makeButton(IDOK, QStringLiteral("SETUP_BTN_OK"));
    m_cancelButton = makeButton(IDCANCEL, QStringLiteral("SETUP_BTN_CANCEL"));

    // 4. Tooltips of the page buttons.
    if (m_tooltip.IsWindow())
        for (int n = 1; n <= 6; ++n)
            PageButton(n)->setToolTip(Lang(QStringLiteral("SETUP_BTN_PAGE_%1_TIP").arg(n)));

    // 5. The pages, page 1 shown.
    for (int n : kCreateOrder) {
        CSetupPage* p = Page(n);
        // Hands the page over to the dialog and embeds it instead of leaving it a window of its
        // own. Changing the parent also hides a widget, so page 1 needs its show() after this.
        p->setParent(this, Qt::Widget);
        p->OnInitDialog();
        if (n == 1)
            p->show();
        else
            p->hide();
    }
    for (int n = 1; n <= 6; ++n)
        PageButton(n)->setEnabled(n != 1);
    // Must be set before the next step, as ShowPage hides the page held here. With m_initialPage
    // at 210, which is kTemplates[3], page 1 gives way to page 4; a value matching none of pages 2
    // to 6 leaves page 1 in front.
    m_current = m_page1;

    // 6.
    for (int n = 2; n <= 6; ++n)
        if (m_initialPage == kTemplates[n - 1])
            ShowPage(n);

    // 7.
    LoadPngResource(514, QStringLiteral("PNG"), m_image514);
    LoadPngResource(492, QStringLiteral("PNG"), m_image492);
    // Needed even though ShowPage lays out too: when page 1 stays in front, nothing has placed it
    // or the OK and Cancel buttons yet.
    LayoutContent();
    m_initialised = 1;
    return true;
}

void CSetup::ShowPage(int n) {
    CSetupPage* page = Page(n);
    if (!page)
        return;
    // The shown page's button is the disabled one, which marks it and keeps it from being clicked
    // again.
    for (int i = 1; i <= 6; ++i)
        if (PageButton(i))
            PageButton(i)->setEnabled(i != n);
    if (m_current && m_current != page)
        m_current->hide();
    m_current = page;
    page->show();
    // LayoutContent sizes just the current page, so one coming to the front may still have an old
    // or unset geometry.
    LayoutContent();
}

void CSetup::LayoutContent() {
    if (!m_current)
        return;
    // 41 is the page buttons' offset of 13 plus their height of 28, so the page begins right under
    // them.
    const int top = m_captionHeight + 41;
    const int bottom = height() - m_marginBottom - 40;
    m_current->setGeometry(1, top, width() - 2, bottom - top);
    // Read back from the page, since its minimum size can make it taller than asked. With a height
    // of 470, a caption of 30 and a bottom margin of 4, the page covers rows 71 to 425 and the
    // buttons start at 436. The 10 pixels between leave room for the lower rule.
    const int y = m_current->geometry().bottom() + 1 + 10;
    if (m_cancelButton)
        m_cancelButton->move(width() - 78, y);
    if (m_okButton)
        m_okButton->move(width() - 90 - m_okButton->width(), y);
}

void CSetup::OnDrawForeground(QPainter* painter) {
    // A rule under the page buttons, one over OK and Cancel.
    if (!m_current)
        return;
    // Both rules take their place from the current page, so they move with it when the layout
    // changes.
    const QRect page = m_current->geometry();
    if (!m_image492.isNull())
        // The editor's tool-bar separator, laid on its side as the rule under the page buttons.
        painter->drawImage(QRect(page.left(), page.top() - 2, page.width(), 2),
                           m_image492.height() > m_image492.width() ? m_image492.transformed(QTransform().rotate(90))
                                                                    : m_image492);
    if (!m_image514.isNull())
        painter->drawImage(QRect(page.left(), page.bottom() + 1, page.width(), 2), m_image514);
}

void CSetup::ResetButtonBackgrounds() {
    if (m_okButton)
        m_okButton->SetBackgroundCaptured(0);
    if (m_cancelButton)
        m_cancelButton->SetBackgroundCaptured(0);
}

void CSetup::OnCommand(int id) {
    if (id == IDOK) {
        OnOK();
        return;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return;
    }
    // The six ids follow one another in page order, not in the order on screen: kFirstPageButton +
    // 5 opens page 6.
    if (id >= kFirstPageButton && id < kFirstPageButton + 6) {
        ShowPage(id - kFirstPageButton + 1);
        return;
    }
    CCustDialog::OnCommand(id);
}

// Closing the window counts as Cancel.
void CSetup::DoClose() {
    OnCancel();
}

// This dialog copies page fields into the settings only in OnOK, so here they are simply left
// behind.
void CSetup::OnCancel() {
    done(IDCANCEL);
    hide();
}

// Works in a fixed order: read all pages, fill the live settings, apply the hot keys, copy live to
// stored, then settle the service mode and save. A value set in live after the copy would not
// reach the stored settings.
void CSetup::OnOK() {
    // 1. Every page, in order. A field that cannot be taken keeps its value and is named once
    // the pages are read; every other field is taken.
    QStringList bad;
    // Hidden pages are read too, because OK covers all six and not just the one in front.
    for (int n = 1; n <= 6; ++n)
        Page(n)->DoDataExchange(true, &bad);
    if (!bad.isEmpty() && m_showMessage)
        m_showMessage(Lang(QStringLiteral("SETUP_TEXT_INVALID_FIELDS")) + QLatin1Char('\n') +
                      bad.join(QLatin1Char('\n')));

    // Both are references into the store, so each assignment below changes the running program's
    // settings at once, before anything is saved.
    CSetupData& live = m_settings.Live();
    CSetupData& stored = m_settings.Stored();
    // 2-4. Addresses.
    live.m_oaServer = NormaliseOaAddress(m_page1->m_oaServer);
    // Needs the OA address normalised just before: an empty IM field takes its host from it. The
    // backup pair below works the same way.
    live.m_imServer = NormaliseImHost(m_page1->m_imServer, live.m_oaServer);
    live.m_oaServerBackup = NormaliseOaAddress(m_page1->m_oaServerBackup);
    live.m_imServerBackup = NormaliseImHost(m_page1->m_imServerBackup, live.m_oaServerBackup);
    live.m_useBackup = m_page1->m_useBackup;
    // 5. The password stays in memory; saving hands it to the keyring, never the file. An account
    // the person left as the page showed it keeps the running session's credentials.
    if (m_page1->AccountEdited()) {
        live.m_userName = m_page1->m_userName;
        live.m_password = m_page1->m_password;
        // A new password turns remembering on; an emptied one leaves that setting as it was.
        if (!live.m_password.isEmpty())
            live.m_rememberPassword = 1;
    }
    // 6.
    if (m_page2->m_fileFolder.isEmpty() || m_page2->m_fileFolder == QStringLiteral("C:\\"))
        m_page2->m_fileFolder = m_program.documentsFolder;
    // 7.
    live.m_autoLogin = m_page1->m_autoLogin;
    live.m_serverPort = m_page2->m_serverPort;
    live.m_clientPortBase = m_page2->m_clientPortBase;
    // An empty field or "C:\" was replaced by the documents folder above, in the page's own field
    // too.
    live.m_fileFolder = m_page2->m_fileFolder;
    live.m_historyFolder = m_page2->m_historyFolder;
    live.m_asyncUserList = m_page2->m_asyncUserList;
    live.m_muteSounds = m_page2->m_muteSounds;
    live.m_autoReceiveFiles = m_page2->m_autoReceiveFiles;
    if (!live.m_fileFolder.isEmpty())
        CQNUtility::CreateFolder(live.m_fileFolder);
    if (!live.m_historyFolder.isEmpty())
        CQNUtility::CreateFolder(live.m_historyFolder);
    live.m_showSidebar = m_page6->m_showSidebar;
    live.m_showWeather = m_page6->m_showWeather;
    live.m_closeAction = m_page3->m_closeAction;
    live.m_memoryAlert = m_page3->m_memoryAlert;
    live.m_maxPhysicalMB = m_page3->m_maxPhysicalMB;
    live.m_maxVirtualMB = m_page3->m_maxVirtualMB;
    live.m_chatCacheMode = m_page6->m_chatCacheMode;
    // 8.
    CQNUtility::SetAutoStart(m_page3->m_autoStart < 2);
    // The system is told only on or off, with every value below 2 meaning on; the exact value is
    // kept here.
    live.m_autoStart = m_page3->m_autoStart;
    // 9.
    live.m_awayMinutes = m_page4->m_awayMinutes;
    live.m_autoReplyText = m_page4->m_autoReplyText;
    live.m_replyWhenAway = m_page4->m_replyWhenAway;
    live.m_replyWhenBusy = m_page4->m_replyWhenBusy;
    // 10.
    live.m_hotKeyCustom = m_page5->m_hotKeyCustom;
    // Only the last character counts, so "Ctrl+Alt+K" gives "K". The fallback to "X" keeps the
    // text from being empty, which the at(0) in step 12 depends on. The capture key does the same
    // with "A".
    live.m_hotKeyChar = live.m_hotKeyCustom == 0 || m_page5->m_hotKeyText.isEmpty() ? QStringLiteral("X")
                                                                                    : m_page5->m_hotKeyText.right(1);
    // Any page value other than 1 means Enter.
    live.m_sendKey = m_page5->m_sendKey == 1 ? CSetupData::kSendCtrlEnter : CSetupData::kSendEnter;
    live.m_captureKeyCustom = m_page5->m_captureKeyCustom;
    live.m_captureKeyChar = live.m_captureKeyCustom == 0 || m_page5->m_captureKeyText.isEmpty()
                                ? QStringLiteral("A")
                                : m_page5->m_captureKeyText.right(1);
    live.m_hotKeyEnabled = m_page5->m_hotKeyEnabled;
    live.m_captureKeyEnabled = m_page5->m_captureKeyEnabled;
    // 11.
    live.m_reminderAvatar = m_page6->m_reminderAvatar;
    live.m_trayIconSet = m_page6->m_trayIconSet;
    live.m_homePortal = m_page6->m_homePortal;
    live.m_newsNotices = m_page6->m_newsNotices;
    live.m_reminderStyle = m_page6->m_reminderStyle;
    live.m_trayClickClears = m_page6->m_trayClickClears;
    // 12. The new keys count at once; a key another program holds is simply not ours.
    if (SetupHotKeys* keys = m_hotKeys) {
        // The old key is dropped first in either case, so a key that was switched off or changed
        // stops working now. The default is Ctrl+Alt+X here and Ctrl+Shift+A for the capture.
        keys->UnregisterHotKey(kHotKeyShowHide);
        if (live.m_hotKeyEnabled)
            keys->RegisterHotKey(kHotKeyShowHide, Qt::ControlModifier | Qt::AltModifier, live.m_hotKeyChar.at(0));
        keys->UnregisterHotKey(kHotKeyCapture);
        if (live.m_captureKeyEnabled)
            keys->RegisterHotKey(kHotKeyCapture, Qt::ControlModifier | Qt::ShiftModifier, live.m_captureKeyChar.at(0));
    }
    // 13.
    stored = live;
    // 14. Service mode: a change asks for a restart.
    const int mode = m_page3->m_serviceMode;
    // Set after the copy, so that stored can carry the new mode while live keeps the one the
    // program is running with. With live at 0 and 1 chosen, a yes saves 1 and leaves live at 0;
    // any other answer puts stored back to 0 and still saves everything else.
    stored.m_serviceMode = mode;
    // Before login both copies take the new mode and no restart is asked for.
    if (m_beforeLogin) {
        live.m_serviceMode = mode;
        m_settings.Save();
    } else if (mode == live.m_serviceMode) {
        m_settings.Save();
    } else if (m_showMessage && m_showMessage(Lang(QStringLiteral("MESSAGE_TEXT9"))) == 1) {
        // Saved before the restart, so that the program started next finds the new mode.
        m_settings.Save();
        if (m_program.restartProgram)
            m_program.restartProgram();
    } else {
        stored.m_serviceMode = live.m_serviceMode;
        m_settings.Save();
    }
    // 15.
    if (m_program.refreshTrayTip)
        m_program.refreshTrayTip();
    done(IDOK);
    hide();
}
