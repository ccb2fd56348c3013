/*
 * Builds the settings pages from tables and moves values between their controls and member copies.
 * A page lists its controls, captions and section titles, and the common page code turns those
 * lists into widgets, fills the members from the settings and then shows them. DoDataExchange runs
 * both ways: false writes members to controls, true reads controls back, so a page holds its edits
 * in its members. The quick replies differ, as page 4 changes them directly in the live settings.
 * Controls are found by numeric id within their own page, and the same id can mean another control
 * on the next page. Pop-up boxes and choosers go through a set of replaceable functions.
 */
#include "settings/setup_pages.h"

#include "core/app_messages.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/settings_store.h"
#include "core/setup_data.h"
#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "skin/picture_grids.h"
#include "skin/png_button.h"
#include "tools/browse_folder_dialog.h"
#include "tools/quick.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <climits>

namespace {

using PageKind = CSetupPage::Kind;

// A null fallback is replaced by "Not found", so a caption whose key has no text and no fallback
// is visible on the page rather than blank. Fallbacks are decoded as UTF-8 because some are
// Chinese literals, while keys are plain Latin-1.
QString Lang(const char* key, const char* fallback = nullptr) {
    return CQNUtility::GetLangString(QString::fromLatin1(key),
                                     fallback ? QString::fromUtf8(fallback) : QStringLiteral("Not found"));
}

// Counted in QChar units by ListLine: a phrase of 40 is listed whole, one of 41 becomes its first
// 40 followed by "...".
constexpr int kPhraseShown = 40;

// The pages' push buttons have no picture of their own for the disabled state: they fade.
class PageButton : public CPngButton {
public:
    using CPngButton::CPngButton;

protected:
    // Follows the enabled state through Qt's change event, so callers such as UpdateButtons need
    // only call setEnabled.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            if (isEnabled()) {
                // Passing null makes Qt delete the fade installed earlier, which brings back full
                // opacity.
                setGraphicsEffect(nullptr);
            } else {
                // The widget owns its effect and deletes the former one when a new one is set, so
                // nothing has to be kept or freed here.
                auto* fade = new QGraphicsOpacityEffect(this);
                fade->setOpacity(0.45);
                setGraphicsEffect(fade);
            }
        }
        // The base class still has to see the event, as this override only adds to its handling.
        CPngButton::changeEvent(event);
    }
};

} // namespace

// The real dialogs behind the pages' service functions. The two choosers return true only on IDOK
// and write their output argument only then, so a cancelled box leaves the caller's text or folder
// as it was. The third passes on the message box's own result, which page 4 compares with 1.
SetupPageServices SetupPageServices::Standard() {
    return SetupPageServices{
        [](QWidget* parent, QString& text) {
            CQuick dlg(parent);
            dlg.m_strText = text;
            if (dlg.exec() != IDOK)
                return false;
            text = dlg.m_strText;
            return true;
        },
        [](QWidget* parent, const QString& title, const QString& start, QString& folder) {
            CBrowseFolderDialog dialog(title, parent, start, CBrowseFolderDialog::kDefaultFlags);
            if (dialog.DoModal() != IDOK)
                return false;
            folder = dialog.GetFolderPath();
            return true;
        },
        [](QWidget* parent, const QString& text) { return CQNUtility::ShowMessageBox(text, parent); },
    };
}

// --- the common page ---

CSetupPage::CSetupPage(int templateId, SettingsStore& settings, const SetupPageServices& services, QWidget* parent)
    : CCustChildDialog(templateId, parent), m_settings(settings), m_services(services) {
    m_titleFont = CQNUtility::MakeFont(12, 700);
}

// Sets the order the pages rely on: widgets first, then LoadMembers, captions, AfterControls, and
// last the exchange that shows the members. Pages customise the steps through the overridden
// functions and do not repeat this sequence.
bool CSetupPage::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    for (const Control& c : Controls()) {
        QWidget* w = nullptr;
        switch (c.kind) {
        case PageKind::Static: {
            auto* l = new QLabel(this);
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            w = l;
            break;
        }
        // These three kinds make the same plain line edit. The digits of a Number are checked only
        // on saving, in ExchangeNumber, and the capitals of an UpperEdit come from page 5's
        // OnKeyEdited.
        case PageKind::Edit:
        case PageKind::Number:
        case PageKind::UpperEdit:
            w = new QLineEdit(this);
            break;
        case PageKind::Password: {
            auto* e = new QLineEdit(this);
            e->setEchoMode(QLineEdit::Password);
            w = e;
            break;
        }
        case PageKind::ReadOnlyEdit: {
            auto* e = new QLineEdit(this);
            e->setReadOnly(true);
            w = e;
            break;
        }
        case PageKind::MultiLine:
            w = new QPlainTextEdit(this);
            break;
        case PageKind::Check:
            w = new QCheckBox(this);
            break;
        case PageKind::Radio:
            w = new QRadioButton(this);
            break;
        case PageKind::Button: {
            auto* b = new PageButton(this);
            b->SetPngImages(479, 494, 494, 479);
            b->SetTextColors(0xFFFFFF, 0xFFFFFF);
            // The id is copied into the lambda because the control table is a temporary that is
            // gone when the loop ends, long before a click arrives.
            connect(b, &QPushButton::clicked, this, [this, id = c.id] { OnPageCommand(id); });
            w = b;
            break;
        }
        case PageKind::List: {
            // Long phrases are already cut; the rest of a line that still does not fit is elided.
            auto* list = new QListWidget(this);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setTextElideMode(Qt::ElideRight);
            w = list;
            break;
        }
        case PageKind::Combo:
            w = new QComboBox(this);
            break;
        }
        // The id is what ties a widget to its table row: Item, the captions, the titles and the
        // exchange functions find it by this number alone.
        platform::SetDlgItemId(w, c.id);
        w->setGeometry(c.rect);
        w->show();
    }
    // Has to come before AfterControls, which reads loaded members: page 5 enables its key fields
    // from them and page 6 picks its tray picture.
    LoadMembers();
    // Only labels and buttons, which include check boxes and radios, take a caption. An id that is
    // missing or belongs to another kind of control is passed over.
    for (const Label& l : Labels()) {
        QWidget* w = Item(l.id);
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(Lang(l.key, l.fallback));
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(Lang(l.key, l.fallback));
    }
    // Has to come before the exchange below: page 3 adds its combo entries here, and an index can
    // only be selected once its entry exists.
    AfterControls();
    DoDataExchange(false);
    m_initialised = 1;
    return true;
}

// Titles are painted and are not widgets. Each borrows the position and width of a control on the
// page, so moving that control in the table moves its title too, and a title whose control is
// missing is not drawn.
void CSetupPage::OnDrawForeground(QPainter* painter) {
    for (const Label& t : Titles()) {
        QWidget* w = Item(t.id);
        if (!w)
            continue;
        CQNUtility::DrawSectionTitle(*painter, m_titleFont, w->x(), w->y(), Lang(t.key, t.fallback),
                                     QColor::fromRgb(kTextColour), w->width());
    }
}

// The pages fill most of their members from this copy.
CSetupData& CSetupPage::Stored() const {
    return m_settings.Stored();
}

// Page 4 reads and changes its quick replies here, and page 6 takes some of its values from here.
// A write through this reference takes effect at once, without waiting for an exchange.
CSetupData& CSetupPage::Live() const {
    return m_settings.Live();
}

QWidget* CSetupPage::Item(int id) const {
    return platform::DlgItem(this, id);
}

// Null when the id is missing or is not a line edit, so callers that do not test the result depend
// on the page's control table.
QLineEdit* CSetupPage::Edit(int id) const {
    return qobject_cast<QLineEdit*>(Item(id));
}

QAbstractButton* CSetupPage::Button(int id) const {
    return qobject_cast<QAbstractButton*>(Item(id));
}

// Turns a caption into a name for the list of refused fields by dropping trailing colons, both the
// ASCII one and the full-width one used in Chinese text: "Port:" gives "Port". The name is empty
// when the id is not a label.
QString CSetupPage::FieldName(int labelId) const {
    QString name;
    if (auto* l = qobject_cast<QLabel*>(Item(labelId)))
        name = l->text().trimmed();
    while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A)))
        name.chop(1);
    return name;
}

// Serves single-line and multi-line fields alike. When the id names neither, the value stays
// untouched in both directions.
void CSetupPage::Exchange(bool save, int id, QString& value) {
    QWidget* w = Item(id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (save)
            value = e->text();
        else
            e->setText(value);
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        if (save)
            value = p->toPlainText();
        else
            p->setPlainText(value);
    }
}

// Any non-zero value shows as checked, but saving gives only 0 or 1: a loaded 5 comes back as 1.
void CSetupPage::ExchangeCheck(bool save, int id, int& value) {
    if (QAbstractButton* b = Button(id)) {
        if (save)
            value = b->isChecked() ? 1 : 0;
        else
            b->setChecked(value != 0);
    }
}

// The value is the position of the checked radio in ids, so the order of that list fixes the
// meaning of the stored number. With {1012, 1013, 1014}, a checked 1013 saves as 1.
void CSetupPage::ExchangeRadio(bool save, const QList<int>& ids, int& value) {
    if (save) {
        for (int i = 0; i < ids.size(); ++i)
            if (QAbstractButton* b = Button(ids[i]); b && b->isChecked()) {
                value = i;
                return;
            }
        // With no radio checked the value keeps what it had and does not become 0 or -1.
        return;
    }
    // Every page holds several groups: each radio is exclusive within its own group only.
    for (int i = 0; i < ids.size(); ++i) {
        QAbstractButton* b = Button(ids[i]);
        if (!b)
            continue;
        // The first radio without a group creates it and adds the whole list, so the later ones,
        // and later calls, find it already there. The members have to be grouped before one is
        // checked, or Qt would treat all radios of the page as a single exclusive set.
        if (!b->group()) {
            auto* group = new QButtonGroup(this);
            for (int id : ids)
                if (QAbstractButton* member = Button(id))
                    group->addButton(member);
        }
        // A value outside the list matches no radio, and the group is left as it was.
        if (i == value)
            b->setChecked(true);
    }
}

// Saves a number only when the whole trimmed text parses and lies from low to high, both included.
// Otherwise the member keeps its former value and the caption of labelId joins badFields, if the
// caller gave a list. With the port limits 1024 to 65535, "80" and "abc" are both refused.
void CSetupPage::ExchangeNumber(bool save, int id, int& value, int low, int high, int labelId, QStringList* badFields) {
    QLineEdit* e = Edit(id);
    if (!e)
        return;
    if (!save) {
        e->setText(QString::number(value));
        return;
    }
    bool ok = false;
    // Parsed in 64 bits so that the limits are tested before narrowing: "3000000000" parses, is
    // found above INT_MAX and is refused, and the cast below never loses digits.
    const qlonglong n = e->text().trimmed().toLongLong(&ok);
    if (!ok || n < low || n > high) {
        if (badFields)
            badFields->append(FieldName(labelId));
        return;
    }
    value = int(n);
}

// --- page 1: account and servers ---

QList<CSetupPage::Control> CSetupPage1::Controls() const {
    // Rectangles are x, y, width and height within the page. An id used here has to match the one
    // in Labels and DoDataExchange, since the three are joined by number only.
    return {
        {1058, PageKind::Static, {30, 30, 130, 20}},  {1000, PageKind::Edit, {165, 28, 200, 24}},
        {1059, PageKind::Static, {30, 66, 130, 20}},  {1001, PageKind::Password, {165, 64, 200, 24}},
        {1062, PageKind::Static, {30, 102, 130, 20}}, {1004, PageKind::Edit, {165, 100, 320, 24}},
        {1063, PageKind::Static, {30, 138, 130, 20}}, {1005, PageKind::Edit, {165, 136, 320, 24}},
        {1018, PageKind::Check, {165, 170, 320, 22}}, {1064, PageKind::Static, {30, 214, 130, 20}},
        {1006, PageKind::Edit, {165, 212, 320, 24}},  {1065, PageKind::Static, {30, 250, 130, 20}},
        {1007, PageKind::Edit, {165, 248, 320, 24}},  {1019, PageKind::Check, {165, 282, 320, 22}},
    };
}

QList<CSetupPage::Label> CSetupPage1::Labels() const {
    return {{1058, "SETUP_PAGE1_STATIC_USER", nullptr},   {1059, "SETUP_PAGE1_STATIC_PASSWORD", nullptr},
            {1062, "SETUP_PAGE1_STATIC_IP", nullptr},     {1063, "SETUP_PAGE1_STATIC_IM_IP", nullptr},
            {1018, "SETUP_PAGE1_STATIC_AUTO", nullptr},   {1064, "SETUP_PAGE_STATIC1_OA_IP1", nullptr},
            {1065, "SETUP_PAGE1_STATIC_IM_IP1", nullptr}, {1019, "SETUP_PAGE1_STATIC_BRSBOX", nullptr}};
}

// The two shown copies keep the name and password as the page was filled with them. DoDataExchange
// never writes them, so they still hold the loaded values after the user has typed.
void CSetupPage1::LoadMembers() {
    const CSetupData& s = Stored();
    m_userName = m_shownUserName = s.m_userName;
    m_password = m_shownPassword = s.m_password;
    m_oaServer = s.m_oaServer;
    m_imServer = s.m_imServer;
    m_autoLogin = s.m_autoLogin;
    m_oaServerBackup = s.m_oaServerBackup;
    m_imServerBackup = s.m_imServerBackup;
    m_useBackup = s.m_useBackup;
}

// The list of refused fields goes unused because this page has no number to check.
void CSetupPage1::DoDataExchange(bool save, QStringList*) {
    Exchange(save, 1000, m_userName);
    Exchange(save, 1001, m_password);
    Exchange(save, 1004, m_oaServer);
    Exchange(save, 1005, m_imServer);
    ExchangeCheck(save, 1018, m_autoLogin);
    Exchange(save, 1006, m_oaServerBackup);
    Exchange(save, 1007, m_imServerBackup);
    ExchangeCheck(save, 1019, m_useBackup);
}

// --- page 2: ports, folders, transfer ---

QList<CSetupPage::Control> CSetupPage2::Controls() const {
    // The file folder is read-only and changes through its browse button 1039, while the history
    // folder can also be typed. Here 1004 is a check box, though on page 1 it is an edit.
    return {
        {1049, PageKind::Static, {30, 40, 120, 20}},   {1026, PageKind::Number, {155, 38, 80, 24}},
        {30000, PageKind::Static, {245, 40, 260, 20}}, {1050, PageKind::Static, {30, 76, 120, 20}},
        {1027, PageKind::Number, {155, 74, 80, 24}},   {1051, PageKind::Static, {245, 76, 260, 20}},
        {1041, PageKind::Static, {30, 140, 120, 20}},  {1075, PageKind::ReadOnlyEdit, {155, 138, 260, 24}},
        {1039, PageKind::Button, {425, 136, 75, 29}},  {1042, PageKind::Static, {30, 176, 120, 20}},
        {1076, PageKind::Edit, {155, 174, 260, 24}},   {1040, PageKind::Button, {425, 172, 75, 29}},
        {1002, PageKind::Check, {30, 226, 470, 22}},   {1003, PageKind::Check, {30, 256, 470, 22}},
        {1004, PageKind::Check, {30, 286, 470, 22}},
    };
}

QList<CSetupPage::Label> CSetupPage2::Labels() const {
    return {{1049, "SETUP_PAGE2_STATIC_SERVER_PORT", nullptr},
            {30000, "SETUP_PAGE2_STATIC_SERVER_PORT_TIP", nullptr},
            {1050, "SETUP_PAGE2_STATIC_CLIENT_PORT", nullptr},
            {1051, "SETUP_PAGE2_STATIC_CLIENT_PORT_TIP", nullptr},
            {1041, "SETUP_PAGE2_STATIC_PATH", nullptr},
            {1042, "SETUP_PAGE2_STATIC_CHAT_PATH", nullptr},
            {1039, "SETUP_PAGE2_BTN_PATH", nullptr},
            {1040, "SETUP_PAGE2_BTN_PATH", nullptr},
            {1002, "SETUP_PAGE2_CHECK1", nullptr},
            {1003, "SETUP_PAGE2_CHECK2", nullptr},
            {1004, "SETUP_PAGE2_CHECK3", nullptr}};
}

QList<CSetupPage::Label> CSetupPage2::Titles() const {
    return {{1049, "SETUP_PAGE2_STATIC_TITLE1", nullptr}, {1041, "SETUP_PAGE2_STATIC_TITLE2", nullptr}};
}

void CSetupPage2::LoadMembers() {
    const CSetupData& s = Stored();
    m_serverPort = s.m_serverPort;
    m_clientPortBase = s.m_clientPortBase;
    m_fileFolder = s.m_fileFolder;
    m_historyFolder = s.m_historyFolder;
    m_asyncUserList = s.m_asyncUserList;
    m_muteSounds = s.m_muteSounds;
    m_autoReceiveFiles = s.m_autoReceiveFiles;
}

// Both ports have to lie between 1024 and 65535. The ids 1049 and 1050 are the captions that name
// a refused port.
void CSetupPage2::DoDataExchange(bool save, QStringList* badFields) {
    ExchangeNumber(save, 1026, m_serverPort, 1024, 65535, 1049, badFields);
    ExchangeNumber(save, 1027, m_clientPortBase, 1024, 65535, 1050, badFields);
    Exchange(save, 1075, m_fileFolder);
    Exchange(save, 1076, m_historyFolder);
    ExchangeCheck(save, 1002, m_asyncUserList);
    ExchangeCheck(save, 1003, m_muteSounds);
    ExchangeCheck(save, 1004, m_autoReceiveFiles);
}

// Serves both browse buttons: 1039 sets the file folder, and the other one the history folder. The
// fields are read into the members first because the closing refill rewrites the entire page, and
// text typed since the last exchange would otherwise be lost.
void CSetupPage2::OnBrowse(int id) {
    // Both choosers start at the file folder, as the page has always done.
    DoDataExchange(true);
    const QString title = id == 1039 ? QStringLiteral("文件保存路径") : QStringLiteral("聊天信息保存路径");
    QString folder;
    const auto& browse = m_services.browseFolder;
    // A missing chooser, a cancelled one and an empty choice all end here with both folders
    // unchanged.
    if (!browse || !browse(this, title, m_fileFolder, folder) || folder.isEmpty())
        return;
    (id == 1039 ? m_fileFolder : m_historyFolder) = folder;
    // Shows the new folder by refilling from the members, which is also the only way text gets
    // into the read-only field.
    DoDataExchange(false);
}

// --- page 3: start, close, memory ---

QList<CSetupPage::Control> CSetupPage3::Controls() const {
    return {
        {1034, PageKind::Combo, {330, 35, 170, 24}},  {1012, PageKind::Radio, {30, 35, 290, 22}},
        {1013, PageKind::Radio, {30, 60, 290, 22}},   {1014, PageKind::Radio, {30, 85, 290, 22}},
        {1064, PageKind::Static, {50, 110, 450, 20}}, {1015, PageKind::Radio, {30, 165, 290, 22}},
        {1016, PageKind::Radio, {30, 190, 290, 22}},  {1005, PageKind::Check, {30, 250, 400, 22}},
        {1066, PageKind::Static, {50, 282, 170, 20}}, {1075, PageKind::Number, {225, 280, 70, 24}},
        {1084, PageKind::Static, {50, 314, 170, 20}}, {1001, PageKind::Number, {225, 312, 70, 24}},
    };
}

QList<CSetupPage::Label> CSetupPage3::Labels() const {
    return {{1012, "SETUP_PAGE3_RADIO1", nullptr}, {1013, "SETUP_PAGE3_RADIO2", nullptr},
            {1014, "SETUP_PAGE3_RADIO3", nullptr}, {1064, "SETUP_PAGE3_STATIC", nullptr},
            {1015, "SETUP_PAGE3_RADIO6", nullptr}, {1016, "SETUP_PAGE3_RADIO7", nullptr},
            {1005, "SETUP_PAGE3_CHECK3", nullptr}, {1066, "SETUP_PAGE3_EDIT1", nullptr},
            {1084, "SETUP_PAGE3_EDIT2", nullptr}};
}

QList<CSetupPage::Label> CSetupPage3::Titles() const {
    return {{1012, "SETUP_PAGE3_STATIC_TITLE2", nullptr},
            {1015, "SETUP_PAGE3_STATIC_TITLE4", nullptr},
            {1005, "SETUP_PAGE3_STATIC_TITLE5", nullptr}};
}

void CSetupPage3::LoadMembers() {
    const CSetupData& s = Stored();
    m_autoStart = s.m_autoStart;
    m_closeAction = s.m_closeAction;
    m_serviceMode = s.m_serviceMode;
    m_memoryAlert = s.m_memoryAlert;
    m_maxPhysicalMB = s.m_maxPhysicalMB;
    m_maxVirtualMB = s.m_maxVirtualMB;
}

// Runs before the first exchange, which selects an entry by the service mode. Three entries give
// the indexes 0 to 2.
void CSetupPage3::AfterControls() {
    // The service mode stays in the page without being offered: the list is never shown.
    auto* combo = qobject_cast<QComboBox*>(Item(1034));
    combo->addItem(Lang("SETUP_PAGE3_COMBO_STR_1"));
    combo->addItem(Lang("SETUP_PAGE3_COMBO_STR_2"));
    combo->addItem(Lang("SETUP_PAGE3_COMBO_STR_3"));
    // OnInitDialog shows each control it makes, so the combo has to be hidden afterwards.
    combo->hide();
}

// The start and close choices are saved as radio positions, 0 to 2 and 0 to 1. The hidden combo
// still takes part, which carries the loaded service mode through a save unchanged.
void CSetupPage3::DoDataExchange(bool save, QStringList* badFields) {
    ExchangeRadio(save, {1012, 1013, 1014}, m_autoStart);
    ExchangeRadio(save, {1015, 1016}, m_closeAction);
    if (auto* combo = qobject_cast<QComboBox*>(Item(1034))) {
        if (save)
            m_serviceMode = combo->currentIndex();
        else
            combo->setCurrentIndex(m_serviceMode);
    }
    ExchangeCheck(save, 1005, m_memoryAlert);
    // The limits are those of int itself, so only text that is no number, or one too large for an
    // int, is refused.
    ExchangeNumber(save, 1075, m_maxPhysicalMB, INT_MIN, INT_MAX, 1066, badFields);
    ExchangeNumber(save, 1001, m_maxVirtualMB, INT_MIN, INT_MAX, 1084, badFields);
}

// --- page 4: quick and automatic replies ---

QList<CSetupPage::Control> CSetupPage4::Controls() const {
    return {
        {kList, PageKind::List, {30, 35, 340, 120}},     {kAdd, PageKind::Button, {385, 35, 75, 29}},
        {kModify, PageKind::Button, {385, 67, 75, 29}},  {kDelete, PageKind::Button, {385, 99, 75, 29}},
        {kUp, PageKind::Button, {385, 131, 36, 24}},     {kDown, PageKind::Button, {424, 131, 36, 24}},
        {1064, PageKind::Static, {30, 172, 170, 20}},    {1001, PageKind::Number, {205, 170, 60, 24}},
        {1075, PageKind::MultiLine, {30, 230, 470, 60}}, {1002, PageKind::Check, {30, 300, 230, 22}},
        {1010, PageKind::Check, {270, 300, 230, 22}},
    };
}

QList<CSetupPage::Label> CSetupPage4::Labels() const {
    return {{kAdd, "SETUP_PAGE4_BTN1", nullptr},    {kModify, "SETUP_PAGE4_BTN2", nullptr},
            {kDelete, "SETUP_PAGE4_BTN3", nullptr}, {1002, "SETUP_PAGE4_CHECK1", nullptr},
            {1010, "SETUP_PAGE4_CHECK2", nullptr},  {1064, "SETUP_PAGE4_STATIC1", nullptr}};
}

QList<CSetupPage::Label> CSetupPage4::Titles() const {
    return {{kList, "SETUP_PAGE4_STATIC_TITLE", nullptr}, {1075, "SETUP_PAGE4_STATIC_TITLE1", nullptr}};
}

// The quick replies are not copied here: FillList and OnCommand work on the live list itself.
void CSetupPage4::LoadMembers() {
    const CSetupData& s = Stored();
    m_awayMinutes = s.m_awayMinutes;
    m_autoReplyText = s.m_autoReplyText;
    m_replyWhenAway = s.m_replyWhenAway;
    m_replyWhenBusy = s.m_replyWhenBusy;
}

void CSetupPage4::AfterControls() {
    // Arrows, not words: the same in every language.
    Button(kUp)->setText(QStringLiteral("▲"));
    Button(kDown)->setText(QStringLiteral("▼"));
    // Selecting a row by mouse, keyboard or setCurrentRow brings the buttons up to date through
    // this signal.
    connect(List(), &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    FillList();
    // FillList blocks the list's signals, so the buttons have to be set by hand after it.
    UpdateButtons();
}

QListWidget* CSetupPage4::List() const {
    return qobject_cast<QListWidget*>(Item(kList));
}

// Numbers start at 1 for the user: index 0 with the phrase "Hello" reads "1. Hello". The cut
// affects the display only, and the stored phrase stays whole.
QString CSetupPage4::ListLine(int i, const QString& phrase) {
    const QString shown = phrase.size() > kPhraseShown ? phrase.left(kPhraseShown) + QStringLiteral("...") : phrase;
    return QString::number(i + 1) + QStringLiteral(". ") + shown;
}

// Rebuilds one line for each live phrase in the same order, so a row number is also an index into
// the phrases. OnCommand depends on that match.
void CSetupPage4::FillList() {
    QListWidget* list = List();
    // Keeps currentRowChanged from reaching UpdateButtons while the list is only partly rebuilt.
    const QSignalBlocker block(list);
    list->clear();
    const QStringList& phrases = Live().m_quickReplies;
    for (int i = 0; i < phrases.size(); ++i)
        list->addItem(ListLine(i, CSetupData::QuickReplyText(phrases[i])));
    // Leaves nothing selected. A caller that wants a selection has to set it afterwards.
    list->setCurrentRow(-1);
}

// Without a selection all four buttons are off. In a list of three, row 0 can only move down, row
// 1 both ways and row 2 only up.
void CSetupPage4::UpdateButtons() {
    const int row = List()->currentRow();
    const int count = List()->count();
    const bool selected = row >= 0;
    Button(kModify)->setEnabled(selected);
    Button(kDelete)->setEnabled(selected);
    Button(kUp)->setEnabled(selected && row > 0);
    Button(kDown)->setEnabled(selected && row < count - 1);
}

// Applies a button to the live phrases, then rebuilds the list. A cancelled box or a row that does
// not fit the button returns early, before the rebuild, so the selection survives.
void CSetupPage4::OnCommand(int id) {
    QStringList& phrases = Live().m_quickReplies;
    const int row = List()->currentRow();
    // Tested against the phrases and not the list widget, because the row is used as an index into
    // them.
    const bool valid = row >= 0 && row < phrases.size();
    const SetupPageServices& services = m_services;
    int select = -1;
    switch (id) {
    case kAdd: {
        QString text;
        if (!services.editQuickReply || !services.editQuickReply(this, text))
            return;
        phrases.append(text);
        break;
    }
    case kModify: {
        if (!valid)
            return;
        // The box starts from the phrase as shown; a built-in phrase left as it was stays stored as
        // it is, so that it follows the language.
        const QString shown = CSetupData::QuickReplyText(phrases[row]);
        QString text = shown;
        if (!services.editQuickReply || !services.editQuickReply(this, text))
            return;
        if (text != shown)
            phrases[row] = text;
        break;
    }
    case kDelete:
        // Deletes only on the answer 1. Without a confirm function nothing is deleted.
        if (!valid || !services.confirm || services.confirm(this, Lang("SETUP_PAGE4_BTN3_TIP")) != 1)
            return;
        phrases.removeAt(row);
        break;
    case kUp:
    case kDown: {
        // Moving is a swap with the neighbour. Up on row 0 gives -1, and down on the last row
        // gives the phrase count, and both are refused below.
        const int other = id == kUp ? row - 1 : row + 1;
        if (!valid || other < 0 || other >= phrases.size())
            return;
        phrases.swapItemsAt(row, other);
        // Selects the phrase at its new place, so repeated presses carry the same phrase along.
        select = other;
        break;
    }
    default:
        return;
    }
    FillList();
    // Only a move restores a selection. After adding, changing or deleting, the list stays without
    // one.
    if (select >= 0)
        List()->setCurrentRow(select);
    // Needed when nothing was selected again, as the rebuild itself sends no signal.
    UpdateButtons();
}

// Covers the away time and the automatic reply. The quick replies have no part in it, since they
// are already changed when their button returns.
void CSetupPage4::DoDataExchange(bool save, QStringList* badFields) {
    ExchangeNumber(save, 1001, m_awayMinutes, INT_MIN, INT_MAX, 1064, badFields);
    Exchange(save, 1075, m_autoReplyText);
    ExchangeCheck(save, 1002, m_replyWhenAway);
    ExchangeCheck(save, 1010, m_replyWhenBusy);
}

// --- page 5: hot keys and send key ---

namespace {
// Shown in front of the key letter. A field's text is one of these prefixes and one letter, and
// OnKeyEdited restores that form after each edit.
const QString kShowHidePrefix = QStringLiteral("CTRL + ALT + ");
const QString kCapturePrefix = QStringLiteral("CTRL + SHIFT + ");
} // namespace

QList<CSetupPage::Control> CSetupPage5::Controls() const {
    return {
        {1010, PageKind::Check, {30, 35, 400, 22}},      {1012, PageKind::Radio, {50, 62, 200, 22}},
        {1013, PageKind::Radio, {50, 88, 120, 22}},      {1055, PageKind::Static, {175, 90, 80, 20}},
        {1001, PageKind::UpperEdit, {260, 88, 170, 24}}, {1011, PageKind::Check, {30, 150, 400, 22}},
        {1016, PageKind::Radio, {50, 177, 200, 22}},     {1017, PageKind::Radio, {50, 203, 120, 22}},
        {1056, PageKind::Static, {175, 205, 80, 20}},    {1002, PageKind::UpperEdit, {260, 203, 170, 24}},
        {1054, PageKind::Static, {30, 265, 400, 20}},    {1014, PageKind::Radio, {50, 290, 150, 22}},
        {1015, PageKind::Radio, {210, 290, 200, 22}},
    };
}

QList<CSetupPage::Label> CSetupPage5::Labels() const {
    return {{1012, "SETUP_PAGE5_RADIO1", nullptr},   {1016, "SETUP_PAGE5_RADIO1", nullptr},
            {1013, "SETUP_PAGE5_RADIO2", nullptr},   {1017, "SETUP_PAGE5_RADIO2", nullptr},
            {1014, "SETUP_PAGE5_RADIO3", nullptr},   {1015, "SETUP_PAGE5_RADIO4", nullptr},
            {1055, "SETUP_PAGE5_STATIC_1", nullptr}, {1056, "SETUP_PAGE5_STATIC_1", nullptr},
            {1054, "SETUP_PAGE5_STATIC_2", nullptr}, {1010, "SETUP_PAGE5_CHECK1", nullptr},
            {1011, "SETUP_PAGE5_CHECK2", nullptr}};
}

QList<CSetupPage::Label> CSetupPage5::Titles() const {
    return {{1010, "SETUP_PAGE5_STATIC_TITLE1", nullptr},
            {1054, "SETUP_PAGE5_STATIC_TITLE2", nullptr},
            {1011, "SETUP_PAGE5_STATIC_TITLE3", nullptr}};
}

// Turns the stored settings into what the page shows. The send key becomes a radio position, 1 for
// Ctrl+Enter and 0 for any other value. A key that is not custom shows its default letter, X or A,
// while a custom K for show/hide reads "CTRL + ALT + K".
void CSetupPage5::LoadMembers() {
    const CSetupData& s = Stored();
    m_hotKeyCustom = s.m_hotKeyCustom;
    m_sendKey = s.m_sendKey == CSetupData::kSendCtrlEnter ? 1 : 0;
    m_captureKeyCustom = s.m_captureKeyCustom;
    m_hotKeyText = m_hotKeyCustom == 0 ? kShowHidePrefix + QStringLiteral("X") : kShowHidePrefix + s.m_hotKeyChar;
    m_captureKeyText =
        m_captureKeyCustom == 0 ? kCapturePrefix + QStringLiteral("A") : kCapturePrefix + s.m_captureKeyChar;
    m_hotKeyEnabled = s.m_hotKeyEnabled;
    m_captureKeyEnabled = s.m_captureKeyEnabled;
}

// Uses clicked and textEdited because Qt sends them for the user's actions only. The setChecked
// and setText calls in the handlers therefore do not call the handlers again.
void CSetupPage5::AfterControls() {
    for (int id : {1012, 1013, 1016, 1017})
        connect(Button(id), &QAbstractButton::clicked, this, [this] { OnRadio(); });
    connect(Edit(1001), &QLineEdit::textEdited, this, [this] { OnKeyEdited(1001, kShowHidePrefix); });
    connect(Edit(1002), &QLineEdit::textEdited, this, [this] { OnKeyEdited(1002, kCapturePrefix); });
    // Set from the members because the radios are not filled until the exchange that follows this
    // function.
    Edit(1001)->setEnabled(m_hotKeyCustom == 1);
    Edit(1002)->setEnabled(m_captureKeyCustom == 1);
}

// Reads the radios into the members, then lets a key field be edited only while its custom radio,
// position 1, is chosen.
void CSetupPage5::OnRadio() {
    DoDataExchange(true);
    Edit(1001)->setEnabled(m_hotKeyCustom == 1);
    Edit(1002)->setEnabled(m_captureKeyCustom == 1);
    DoDataExchange(false);
}

// Keeps the field at prefix plus one capital letter, taken from the last character of the edited
// text. Typing k after "CTRL + ALT + X" gives "CTRL + ALT + K". A digit there, or a backspace that
// leaves the prefix's final blank, brings back the last good text.
void CSetupPage5::OnKeyEdited(int id, const QString& prefix) {
    QLineEdit* e = Edit(id);
    // One remembered text for each field: slot 0 for 1001, slot 1 for 1002.
    QString& last = m_lastText[id == 1001 ? 0 : 1];
    const QString text = e->text();
    // Only a plain letter names a key the desktop can grab.
    const QChar c = text.isEmpty() ? QChar() : text.back().toUpper();
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        e->setText(prefix + c);
    else
        e->setText(last);
    last = e->text();
    // Puts the cursor at the end, so that the next letter typed is again the last character and
    // replaces the key.
    e->setCursorPosition(int(e->text().size()));
}

void CSetupPage5::DoDataExchange(bool save, QStringList*) {
    ExchangeRadio(save, {1012, 1013}, m_hotKeyCustom);
    Exchange(save, 1001, m_hotKeyText);
    ExchangeRadio(save, {1014, 1015}, m_sendKey);
    ExchangeRadio(save, {1016, 1017}, m_captureKeyCustom);
    Exchange(save, 1002, m_captureKeyText);
    ExchangeCheck(save, 1010, m_hotKeyEnabled);
    ExchangeCheck(save, 1011, m_captureKeyEnabled);
    // Remembers the texts just shown, so a wrong first keystroke has something to return to.
    if (!save) {
        m_lastText[0] = m_hotKeyText;
        m_lastText[1] = m_captureKeyText;
    }
}

// --- page 6: display, reminders, tray ---

CSetupPage6::~CSetupPage6() {
    // The menu is made at the first press of the tray button. Before that the pointer is null, and
    // deleting null does nothing.
    delete m_iconMenu.data();
}

// 1106 has no size and serves only as the place for a title. 1105 marks the area that the tray
// button takes over in AfterControls.
QList<CSetupPage::Control> CSetupPage6::Controls() const {
    return {
        {1002, PageKind::Check, {30, 35, 220, 22}},   {1010, PageKind::Check, {270, 35, 240, 22}},
        {1011, PageKind::Check, {270, 60, 240, 22}},  {1104, PageKind::Check, {30, 110, 220, 22}},
        {1015, PageKind::Check, {270, 110, 240, 22}}, {1012, PageKind::Radio, {30, 185, 130, 22}},
        {1013, PageKind::Radio, {165, 185, 130, 22}}, {1014, PageKind::Radio, {300, 185, 210, 22}},
        {1106, PageKind::Static, {30, 250, 0, 0}},    {1055, PageKind::Static, {30, 270, 120, 20}},
        {1105, PageKind::Static, {150, 248, 64, 64}}, {1057, PageKind::Static, {230, 270, 280, 20}},
    };
}

// The three reminder radios carry their own fallback text, which the other captions leave to the
// default of Lang.
QList<CSetupPage::Label> CSetupPage6::Labels() const {
    return {{1010, "SETUP_PAGE3_CHECK1", nullptr},
            {1002, "SETUP_PAGE3_CHECK2", nullptr},
            {1011, "SETUP_PAGE3_CHECK4", nullptr},
            {1055, "SETUP_PAGE6_STATIC_1", nullptr},
            {1105, "SETUP_PAGE6_STATIC_2", nullptr},
            {1057, "SETUP_PAGE6_STATIC_3", nullptr},
            {1012, "SETUP_PAGE6_RADIO2", "时尚模式"},
            {1013, "SETUP_PAGE6_RADIO1", "经典模式"},
            {1014, "SETUP_PAGE3_RADIO4", "不显示消息提醒窗"},
            {1104, "SETUP_PAGE6_CHECK_AVATAR", nullptr},
            {1015, "SETUP_PAGE6_CHECK_TRAY_CLEARS", nullptr}};
}

QList<CSetupPage::Label> CSetupPage6::Titles() const {
    return {{1002, "SETUP_PAGE6_STATIC_TITLE2", nullptr},
            {1010, "SETUP_PAGE6_STATIC_TITLE4", nullptr},
            {1104, "SETUP_PAGE6_STATIC_TITLE1", nullptr},
            {1106, "SETUP_PAGE6_STATIC_TITLE3", nullptr},
            {1012, "SETUP_PAGE6_STATIC_TIP", nullptr}};
}

// Draws on both copies of the settings: the avatar, tray icon, portal and news values come from
// the live one, the others from the stored one. The portal and news values have no control here
// and pass through the page unchanged.
void CSetupPage6::LoadMembers() {
    const CSetupData& live = Live();
    const CSetupData& page = Stored();
    m_reminderAvatar = live.m_reminderAvatar;
    m_trayIconSet = live.m_trayIconSet;
    // The set is added to picture id 616, and the menu offers 616 to 620. A stored 7 would lead to
    // 623, so anything outside 0 to 4 falls back to 0.
    if (m_trayIconSet < 0 || m_trayIconSet > 4)
        m_trayIconSet = 0;
    m_homePortal = live.m_homePortal;
    m_newsNotices = live.m_newsNotices;
    m_reminderStyle = page.m_reminderStyle;
    m_showWeather = page.m_showWeather;
    m_showSidebar = page.m_showSidebar;
    m_chatCacheMode = page.m_chatCacheMode;
    m_trayClickClears = page.m_trayClickClears;
}

// Puts a picture button where static 1105 was laid out. It needs the tray icon set already loaded
// and brought into range by LoadMembers.
void CSetupPage6::AfterControls() {
    m_trayButton = new CPngButton(this);
    m_trayButton->SetPngImages(616 + m_trayIconSet, -1, -1, -1);
    m_trayButton->setToolTip(Lang("SETUP_PAGE6_STATIC_3"));
    platform::TakeDlgItemPlace(m_trayButton, this, 1105);
    platform::SetDlgItemId(m_trayButton, kTrayButton);
    m_trayButton->show();
    connect(m_trayButton, &QPushButton::clicked, this, [this] { OnTrayButton(); });
}

// Makes the menu once and reuses it on later presses.
void CSetupPage6::OnTrayButton() {
    if (!m_iconMenu) {
        m_iconMenu = new CIconMenu(this);
        // The order matters: onMessage takes the picked position as the icon set, so position 2
        // has to be picture 618, which is 616 + 2.
        m_iconMenu->m_pictureIds = {616, 617, 618, 619, 620};
    }
    // The button's lower right corner in screen coordinates, worked out at each press because the
    // dialog may have been moved since the last one.
    const QPoint corner = m_trayButton->mapToGlobal(QPoint(m_trayButton->width(), m_trayButton->height()));
    m_iconMenu->m_anchor = corner;
    // The new anchor has to be set before this call. A menu that is not yet initialised skips it.
    if (m_iconMenu->m_initialised)
        m_iconMenu->AdjustWindowSize();
    m_iconMenu->show();
}

// Receives the pick from the icon menu and keeps it in the page's member, with the button's
// picture changed to match. Other messages go on to the common page.
intptr_t CSetupPage6::onMessage(platform::Message& message) {
    if (message.msg == WM_APP_EVENT && message.wParam == CIconMenu::kPickCode && m_iconMenu) {
        const int set = m_iconMenu->m_pickedIndex;
        // A position outside the five sets changes nothing, yet the message still counts as
        // handled.
        if (set >= 0 && set <= 4) {
            m_trayIconSet = set;
            m_trayButton->SetPngImages(616 + set, -1, -1, -1);
            m_trayButton->update();
        }
        return 1;
    }
    return CSetupPage::onMessage(message);
}

// The tray icon set is missing here because it has no control to read: onMessage alone changes it
// after loading. The order of the three radios fixes the reminder style as 0, 1 or 2.
void CSetupPage6::DoDataExchange(bool save, QStringList*) {
    ExchangeCheck(save, 1104, m_reminderAvatar);
    ExchangeRadio(save, {1012, 1013, 1014}, m_reminderStyle);
    ExchangeCheck(save, 1002, m_showWeather);
    ExchangeCheck(save, 1010, m_showSidebar);
    ExchangeCheck(save, 1011, m_chatCacheMode);
    ExchangeCheck(save, 1015, m_trayClickClears);
}
