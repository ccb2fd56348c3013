/*
 * Builds a window that shows an organisation tree beside the history of one chosen user, and
 * writes one web archive per user on request. Refresh fills the two record arrays from the
 * database, hangs a tree item on each record it can place and stores the record's address in the
 * item; selection and expansion later go through those links. Because items hold plain pointers
 * into the arrays, the tree has to be emptied before the records go. Buttons and Enter meet in
 * OnCommand, which starts expanding, searching or exporting. The buttons exist only after
 * OnInitDialog, so code that can run earlier tests them for null.
 */
#include "chat/sms_tool_dlg.h"

#include "chat/history.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/history_export.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/record_arrays.h"
#include "core/setup_data.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "skin/top_button.h"
#include "skin/tree_ctrl_bt.h"
#include "tools/browse_folder_dialog.h"

#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The item data role that holds a record's address as an integer; Refresh and InsertDepartments
// write it and ItemRecord reads it back.
constexpr int kRecordRole = Qt::UserRole + 0x4B2;

// Climbs the parent chain starting at the object itself, so the ancestor counts as inside itself;
// a null object gives false.
bool isInside(const QObject* object, const QWidget* ancestor) {
    for (const QObject* o = object; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

} // namespace

// The parameter has been moved from by the time the body runs, so the history view takes its
// source from m_services. Progress bar, label and history start hidden; OnInitDialog shows the
// history, and OnExport shows the other two while it runs.
CSmsToolDlg::CSmsToolDlg(SmsToolServices services, QWidget* parent)
    : CCustDialog(kTemplateId, parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("CSmsToolDlg"));
    m_taskbarButton = 1;
    m_minTrackSize = QSize(600, 400);
    m_marginLeft = m_marginRight = m_marginBottom = kContentMargin;
    resize(760, 540);
    m_tree = new CTreeCtrlBT(this);
    platform::SetDlgItemId(m_tree, IDC_TREE);
    m_tree->setHeaderHidden(true);
    m_tree->SetShowSelectionAlways(true);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    m_progress = new QProgressBar(this);
    platform::SetDlgItemId(m_progress, IDC_PROGRESS);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->hide();
    m_stcProgress = new QLabel(this);
    platform::SetDlgItemId(m_stcProgress, IDC_PROGRESS_TEXT);
    m_stcProgress->setTextFormat(Qt::PlainText);
    m_stcProgress->setText(QStringLiteral("导出记录到MHT文件"));
    m_stcProgress->hide();
    m_history = new CHistoryChild(m_services.history, this);
    m_history->hide();
}

// Left to QWidget's destructor, the tree would be deleted only after the record arrays, which are
// members of this class, are gone.
CSmsToolDlg::~CSmsToolDlg() {
    // The tree's items point at the records: the tree goes first.
    delete m_tree;
    m_tree = nullptr;
    ClearRecords();
}

// Returns a reference to one function shared by the whole process: assigning to it replaces the
// dialog for later exports. The default turns any dialog result but 1 into an empty path, which
// OnExport takes as cancelled.
CSmsToolDlg::FolderChooserFn& CSmsToolDlg::FolderChooser() {
    static FolderChooserFn chooser = [](QWidget* owner, const QString& title, const QString& start) {
        CBrowseFolderDialog dialog(title, owner, start);
        return dialog.DoModal() == 1 ? dialog.GetFolderPath() : QString();
    };
    return chooser;
}

bool CSmsToolDlg::OnInitDialog() {
    m_title = CQNUtility::GetLangString(QStringLiteral("SMS_TEXT_TITLE"), QStringLiteral("Not found"));
    CCustDialog::OnInitDialog();
    LoadBitmap(m_bmpBand, 226);
    GetBitmapSize(m_bmpBand, m_bandSize);

    m_btnExpand = new CSkinBtn(this);
    m_btnExpand->setGeometry(0, 0, 27, 17);
    platform::SetDlgItemId(m_btnExpand, ID_EXPAND);
    m_btnExpand->SetImages(272, 272, 272, 282);
    m_btnExpand->SetStateBackground(1);
    m_btnExpand->SetTextCentered(0);
    connect(m_btnExpand, &QPushButton::clicked, this, [this] { OnCommand(ID_EXPAND); });
    m_btnExpand->show();

    m_btnExport = new CTopButton(this);
    // A QRect made of two corners includes both, hence the minus ones: x runs from 10 to 99 and y
    // from 25 to 54, which gives a button of 90 by 30.
    m_btnExport->setGeometry(QRect(QPoint(10, 25), QPoint(100 - 1, 55 - 1)));
    platform::SetDlgItemId(m_btnExport, ID_EXPORT);
    m_btnExport->SetPngImage(544, 544, 544, 528);
    m_btnExport->setText(CQNUtility::GetLangString(QStringLiteral("SMS_BTN_EXPORT"), QStringLiteral("Not found")));
    m_btnExport->SetStateBackground(1);
    m_btnExport->SetTextCentered(0);
    m_btnExport->SetTextColors(0xFFFFFF, 0);
    connect(m_btnExport, &QPushButton::clicked, this, [this] { OnCommand(ID_EXPORT); });
    m_btnExport->show();

    // Only its text follows the language: it never becomes a window of its own.
    m_btnSearch = std::make_unique<CPngButton>();

    CQNUtility::LoadImageResource(278, QStringLiteral("BMP"), m_images);
    m_tree->SetImageStrip(m_images);
    m_tree->SetImageListAttached(true);
    // Does nothing while the session is not ready; the window then opens with an empty tree, and
    // Refresh has to be called again later to fill it.
    Refresh();
    m_tree->LoadItemBitmaps(259, 331);
    CQNUtility::LoadImageResource(476, QStringLiteral("PNG"), m_pImgUnit);
    CQNUtility::LoadImageResource(514, QStringLiteral("PNG"), m_pImgLine);

    m_progress->hide();
    m_stcProgress->hide();
    m_history->show();
    LayoutContent();
    return true;
}

// --- the tree ----------------------------------------------------------------------------

CCustRecord* CSmsToolDlg::ItemRecord(const QTreeWidgetItem* item) {
    // An item without the role gives 0 and so null. The address stored was that of a user or
    // department record and is read back as a CCustRecord, which relies on that base lying at the
    // start of both types.
    return item ? reinterpret_cast<CCustRecord*>(item->data(0, kRecordRole).value<quintptr>()) : nullptr;
}

// The higher kind goes first. Two departments compare as 0, so a stable sort leaves them in the
// order they were loaded. Two users at the same position give 1 whichever is left; the sort in
// Refresh asks only for "below 0", so it sees them as equal too.
int CSmsToolDlg::CompareItems(const CCustRecord* left, const CCustRecord* right) {
    if (!left || !right)
        return 0;
    if (left->GetKind() != right->GetKind())
        return left->GetKind() > right->GetKind() ? -1 : 1;
    if (left->GetKind() != CCustRecord::KindUser)
        return 0;
    return left->GetPosition() < right->GetPosition() ? -1 : 1;
}

// Call this only when no tree item is left that points at a record; Refresh and the destructor
// both see to the tree first.
void CSmsToolDlg::ClearRecords() {
    m_depts.DeleteAll();
    m_users.DeleteAll();
}

// Works in a fixed order: empty the tree, drop the records, load departments and build their
// items, load users and attach them, and only then hand the finished items to the tree. Without a
// ready session it returns before anything is touched, so the old tree stays and the count does
// not grow.
void CSmsToolDlg::Refresh() {
    if (!m_services.sessionReady())
        return;
    ++m_refreshCount;
    CppSQLite3DB* db = m_services.database();
    const int32_t rootId = m_services.unitId();
    m_depts.SetUnitName(CQNSQLite::GetUnitName(db));

    // The items point at the records about to go: the tree is emptied with them.
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    ClearRecords();
    CQNSQLite::LoadDepartments(db, m_depts);
    // The tree is built apart and put in whole: each insert into a shown tree tells its views.
    QList<QTreeWidgetItem*> topItems;
    // One set for the whole walk, so that an id met in one branch is known in the others.
    QSet<int32_t> placed;
    InsertDepartments(rootId, topItems, placed);

    CQNSQLite::LoadUsers(db, m_users, 0, m_services.ownUid());
    // The first department of an id takes its users.
    QHash<int32_t, CDepartmentRecord*> departmentOf;
    // A department the walk from the root did not reach has no item and is left out here, and its
    // users are then skipped in the loop below.
    for (CDepartmentRecord* d : m_depts.Records())
        if (d && d->GetToolItem() && !departmentOf.contains(d->GetId()))
            departmentOf.insert(d->GetId(), d);
    QHash<QTreeWidgetItem*, QList<QTreeWidgetItem*>> newUsers;
    // Holds each department item that gains users once, in the order first met; the others keep
    // the children InsertDepartments gave them.
    QList<QTreeWidgetItem*> touched;
    for (CUserRecord* u : m_users.Records()) {
        CDepartmentRecord* d = u ? departmentOf.value(u->GetDeptId()) : nullptr;
        if (!d)
            continue;
        auto* item = new QTreeWidgetItem(QStringList(u->GetName() + QStringLiteral("   ")));
        CTreeCtrlBT::SetItemImage(item, u->GetSex() == 0 ? kImageUserSexZero : kImageUser);
        item->setData(0, kRecordRole, QVariant::fromValue(quintptr(u)));
        u->SetToolItem(item);
        // The reference into the hash is used up within this pass, before another insertion could
        // move the list.
        QList<QTreeWidgetItem*>& list = newUsers[d->GetToolItem()];
        if (list.isEmpty())
            touched << d->GetToolItem();
        list << item;
    }
    // Each department's children are ordered once, after all its users are in: ordering after
    // every insert costs a sort per user.
    std::vector<std::pair<const CCustRecord*, QTreeWidgetItem*>> order;
    for (QTreeWidgetItem* parent : touched) {
        // Takes the sub-departments off the item so that they can be sorted together with the
        // users and put back in one call.
        QList<QTreeWidgetItem*> children = parent->takeChildren();
        children += newUsers.value(parent);
        order.clear();
        // Pairs each item with its record once, so the comparison need not read item data again
        // and again.
        for (QTreeWidgetItem* child : children)
            order.emplace_back(ItemRecord(child), child);
        // Stability matters: sub-departments A, B and users at positions 2 and 1 come in as A, B,
        // u2, u1 and leave as u1, u2, A, B.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return CompareItems(a.first, b.first) < 0; });
        for (size_t i = 0; i < order.size(); ++i)
            children[qsizetype(i)] = order[i].second;
        parent->addChildren(children);
    }
    m_tree->addTopLevelItems(topItems);
    m_tree->setUpdatesEnabled(true);
    update();
}

// The list must come in empty, since the second loop descends into everything it holds. Items for
// all children are made first and their sub-trees afterwards. Two siblings with the same id both
// get an item, but only the first gets a sub-tree: the second descent finds the id already placed
// and returns.
void CSmsToolDlg::InsertDepartments(int32_t parentId, QList<QTreeWidgetItem*>& items, QSet<int32_t>& placed) {
    // A department listed as its own ancestor is placed once, not followed round the loop.
    if (placed.contains(parentId))
        return;
    placed.insert(parentId);
    CDepartmentRecordArray children;
    m_depts.GetChildren(parentId, children);
    for (CDepartmentRecord* d : children.Records()) {
        if (placed.contains(d->GetId()))
            continue;
        auto* item = new QTreeWidgetItem(QStringList(d->GetName()));
        CTreeCtrlBT::SetItemImage(item, kImageDepartment);
        item->setData(0, kRecordRole, QVariant::fromValue(quintptr(d)));
        d->SetToolItem(item);
        items << item;
    }
    // The records stay in use through m_depts and the items, so the local array has to let go of
    // them here and not delete them.
    children.RemoveAll();
    for (QTreeWidgetItem* item : items) {
        QList<QTreeWidgetItem*> below;
        InsertDepartments(static_cast<CDepartmentRecord*>(ItemRecord(item))->GetId(), below, placed);
        item->addChildren(below);
    }
}

// One flag stands for the whole tree, so a department opened or closed by hand is brought into
// line with the others at the next click.
void CSmsToolDlg::OnExpand() {
    m_bExpanded = !m_bExpanded;
    for (CDepartmentRecord* d : m_depts.Records())
        if (d && d->GetToolItem())
            d->GetToolItem()->setExpanded(m_bExpanded);
}

// With nothing selected, or a department, the history keeps showing the user chosen last. That
// also covers the tree being emptied by Refresh.
void CSmsToolDlg::OnSelectionChanged() {
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    CCustRecord* record = selected.isEmpty() ? nullptr : ItemRecord(selected.first());
    if (!record || record->GetKind() != CCustRecord::KindUser)
        return;
    auto* user = static_cast<CUserRecord*>(record);
    m_history->m_peerName = user->GetName();
    m_history->m_peerId = user->GetUid();
    m_history->GoToLastPage();
}

// --- commands ----------------------------------------------------------------------------

void CSmsToolDlg::OnCommand(int id) {
    // ID_EXPAND and ID_EXPORT come from the buttons, ID_SEARCH from the Enter key caught in
    // PreTranslateMessage.
    switch (id) {
    case ID_EXPAND:
        OnExpand();
        break;
    case ID_SEARCH:
        OnSearch();
        break;
    case ID_EXPORT:
        OnExport();
        break;
    default:
        CCustDialog::OnCommand(id);
        break;
    }
}

void CSmsToolDlg::DoClose() {
    reject();
}

// The type matters to the message box alone; a replaced m_showMessage gets just the text.
void CSmsToolDlg::ShowMessage(const QString& text, int type) {
    if (m_showMessage)
        m_showMessage(text);
    else
        CQNUtility::ShowMessageBox(text, this, type);
}

void CSmsToolDlg::OnSearch() {
    if (m_history->m_peerId < 0)
        ShowMessage(CQNUtility::GetLangString(QStringLiteral("SMS_MESSAGE1"), QStringLiteral("Not found")));
    m_history->m_searchText = m_strSearch;
    m_history->ShowPage();
    // The text counts for this one ShowPage call; left in place it would still be set when another
    // user is selected.
    m_history->m_searchText.clear();
}

void CSmsToolDlg::SetProgress(int value) {
    m_progress->setValue(value);
    // The export holds the event loop: the bar paints now or not before the end.
    m_progress->repaint();
}

// Takes the raw name and records the result in the set without its ending. User 7 named "a/b" gets
// a_b.mht; user 9 named "a:b" also becomes a_b, finds it taken and gets a_b_9.mht. An empty name
// becomes the uid. The loop ends because each turn makes the name longer and the set is finite.
QString CSmsToolDlg::ExportFileName(const QString& userName, int uid, QSet<QString>& used) {
    // A name is one file inside the chosen folder: separators and what no peer's file system
    // stores become "_".
    QString plain = userName;
    for (QChar& c : plain)
        if (c.unicode() < 0x20 || QStringLiteral("/\\\"<>|:*?").contains(c))
            c = QLatin1Char('_');
    if (plain.isEmpty())
        plain = QString::number(uid);
    QString name = plain;
    while (used.contains(name))
        name += QStringLiteral("_%1").arg(uid);
    used.insert(name);
    return name + QStringLiteral(".mht");
}

// Runs on the calling thread until the last user is written or one fails. Archives written before
// a failure are left in the folder. With no users the loop is skipped, so the division by n is not
// reached, and the closing message reports 0.
void CSmsToolDlg::OnExport() {
    const QString start = m_services.fileFolder();
    const QString folder = FolderChooser()(this, QStringLiteral("文件导出路径"), start);
    if (folder.isEmpty())
        return;
    // Makes sure that exactly one separator is added when the chosen path does not end in one, as
    // a root folder does.
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    m_stcProgress->show();
    m_progress->show();
    m_stcProgress->repaint();
    SetProgress(0);
    const qsizetype n = m_users.GetSize();
    // Gains one name per exported user, so after a full run its size is the number of archives
    // that the closing message puts for %d. That number goes in before the folder, so a folder
    // whose name contains %d keeps its text.
    QSet<QString> used;
    bool failed = false;
    for (qsizetype i = 0; i < n; ++i) {
        CUserRecord* u = m_users.GetAt(i);
        if (!u)
            continue;
        const QString path = base + ExportFileName(u->GetName(), u->GetUid(), used);
        HistoryExportContext context = m_services.exportContext();
        bool told = false;
        // Notes whether the export has already reported its failure, so that the person is not
        // told twice. The former handler is copied into the lambda before the assignment replaces
        // it; otherwise the lambda would call itself. The reference to told limits this context to
        // the current pass.
        context.showError = [&told, shown = context.showError](const QString& text) {
            told = true;
            if (shown)
                shown(text);
            else
                ShowExportErrorBox(text);
        };
        if (!ExportHistory(context, u->GetUid(), u->GetName(), path, 0)) {
            // One failure says it for the whole run: the next users would fail the same way.
            if (!told)
                ShowMessage(QStringLiteral("导出失败:%1").arg(path));
            failed = true;
            break;
        }
        // Counts places in the array, empty ones included: with three users the bar goes to 33, 66
        // and 100.
        SetProgress(int((i + 1) * 100 / n));
    }
    m_progress->hide();
    m_stcProgress->hide();
    // The bar goes at the end either way: only a word says that the archives are all there.
    if (!failed)
        ShowMessage(CQNUtility::GetLangString(QStringLiteral("SMS_EXPORT_DONE"), QStringLiteral("Not found"))
                        .replace(QStringLiteral("%d"), QString::number(used.size()))
                        .replace(QStringLiteral("%s"), folder),
                    1);
}

// --- messages and keys --------------------------------------------------------------------

intptr_t CSmsToolDlg::onMessage(platform::Message& message) {
    // Handled here in full and not passed to the base class.
    if (message.msg == WM_LANGUAGE_CHANGED) {
        OnLanguageChanged();
        return 0;
    }
    return CCustDialog::onMessage(message);
}

void CSmsToolDlg::OnLanguageChanged() {
    m_title = CQNUtility::GetLangString(QStringLiteral("SMS_TEXT_TITLE"), QStringLiteral("Not found"));
    setWindowTitle(m_title);
    if (m_btnSearch)
        m_btnSearch->setText(CQNUtility::GetLangString(QStringLiteral("SMS_BTN_SEARCH"), QStringLiteral("Not found")));
    Redraw();
    // Posted rather than sent, so the history view changes its language once the event loop runs
    // again, after this window has its new title.
    platform::postMessage(m_history, WM_LANGUAGE_CHANGED, 0, 0);
}

// Enter from the main keys or the keypad, pressed anywhere outside the history view, starts the
// search and goes no further, so the focused control does not get it.
bool CSmsToolDlg::PreTranslateMessage(QObject* receiver, QEvent* event) {
    // The history view takes its own Enter (its search box) before the tool sees it.
    if (event->type() == QEvent::KeyPress && !isInside(receiver, m_history)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnCommand(ID_SEARCH);
            return true;
        }
    }
    return CCustDialog::PreTranslateMessage(receiver, event);
}

void CSmsToolDlg::ResetButtonBackgrounds() {
    if (m_btnExpand)
        m_btnExpand->SetBackgroundCaptured(0);
    if (m_btnSearch)
        m_btnSearch->SetBackgroundCaptured(0);
}

// --- layout and painting ------------------------------------------------------------------

void CSmsToolDlg::LayoutContent() {
    // The columns 1 to 201 and 211 to the right edge, and the band at T + 30, are repeated in
    // OnDrawForeground: change them in both.
    const int T = TopOffset(), W = width(), H = height();
    // Right and bottom are exclusive here: the tree, from 1 to 201, is 200 wide. A window too
    // small gives size 0 instead of a negative one, and an unchanged place causes no new layout.
    auto place = [](QWidget* w, int l, int t, int r, int b) {
        const QRect g(l, t, std::max(0, r - l), std::max(0, b - t));
        if (w && w->geometry() != g)
            w->setGeometry(g);
    };
    place(m_tree, 1, T + 60, 201, H - 45);
    place(m_history, 211, T + 30, W - 1, H - 45);
    place(m_progress, 1, H - 21, W - 1, H - 1);
    place(m_stcProgress, 1, H - 41, W - 1, H - 21);
    if (m_btnExpand) {
        // Keeps the button's right edge 3 short of the tree column's end: at a width of 27 it
        // stands at x = 171.
        const QPoint at(201 - m_btnExpand->width() - 3, T + 36);
        if (m_btnExpand->pos() != at)
            m_btnExpand->move(at);
    }
}

void CSmsToolDlg::OnDrawForeground(QPainter* painter) {
    const int T = TopOffset(), W = width(), H = height();
    const int bandTop = T + 30, bandBottom = bandTop + m_bandSize.height();
    TileBitmap(m_bmpBand, *painter, QRect(QPoint(1, bandTop), QPoint(201 - 1, bandBottom - 1)));
    TileBitmap(m_bmpBand, *painter, QRect(QPoint(211, bandTop), QPoint(W - 1 - 1, bandBottom - 1)));
    // The text moves right only when there is a picture: one 16 wide puts it at 4 + 16 + 6 = 26.
    int textLeft = 4;
    if (!m_pImgUnit.isNull()) {
        const int y = bandTop + (m_bandSize.height() - m_pImgUnit.height()) / 2;
        painter->drawImage(QPoint(4, y), m_pImgUnit);
        textLeft = 4 + m_pImgUnit.width() + 6;
    }
    if (!m_pImgLine.isNull()) {
        painter->drawImage(QRect(0, bandTop, W, m_pImgLine.height()), m_pImgLine);
        painter->drawImage(QRect(0, H - 45, W, m_pImgLine.height()), m_pImgLine);
    }
    // Asked for at every paint, so a renamed unit shows at the next repaint without a reload.
    const QString unit = m_services.unitName();
    // The painter belongs to the caller, so its font and pen are put back afterwards.
    painter->save();
    painter->setFont(font());
    painter->setPen(Qt::black);
    painter->drawText(QRect(QPoint(textLeft, bandTop), QPoint(201 - 1, bandBottom - 1)),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, unit);
    painter->restore();
}
