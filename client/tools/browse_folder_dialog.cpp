/*
 * Shows Qt's widget-based directory dialog with a button row of its own and keeps the folder
 * picked. DoModal builds the dialog on the stack, lets OnInitialized rework its widgets, runs it
 * and reads the selection. While it runs, Qt's signals go through selectionMoved to OnSelChanged,
 * which records the current folder, and OnNewFolder makes its folder under that one. m_dialog is
 * set only during DoModal, so the slots test it before they use the dialog.
 */
#include "tools/browse_folder_dialog.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "tools/new_dir_dlg.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

namespace {

// Keeps our OK as usable as Qt's hidden one: Qt turns its button off while the typed name is no
// folder.
class EnabledMirror : public QObject {
public:
    // The target owns the mirror, so the two go together. The first copy is needed because the
    // filter hears of later changes only.
    EnabledMirror(QWidget* source, QWidget* target) : QObject(target), m_target(target) {
        source->installEventFilter(this);
        target->setEnabled(source->isEnabled());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends EnabledChange after the switch, so isEnabled() already gives the new value.
        // Returning false lets the watched button handle the event itself.
        if (event->type() == QEvent::EnabledChange && m_target)
            m_target->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }

private:
    QPointer<QWidget> m_target;
};

int runModal(QDialog& dialog) {
    const auto& run = CBrowseFolderDialog::ModalRunner();
    return run ? run(dialog) : dialog.exec();
}

} // namespace

CBrowseFolderDialog::CBrowseFolderDialog(const QString& title, QWidget* parent, const QString& initialFolder,
                                         unsigned flags)
    : m_title(title), m_parent(parent), m_flags(flags), m_strInitialFolder(initialFolder) {}

CBrowseFolderDialog::~CBrowseFolderDialog() = default;

QFileDialog* CBrowseFolderDialog::Dialog() const {
    return m_dialog;
}

QPushButton* CBrowseFolderDialog::NewFolderButton() const {
    return m_btnNewFolder;
}

std::function<int(QDialog& dialog)>& CBrowseFolderDialog::ModalRunner() {
    // One runner for the whole program, handed out by reference so that it can be assigned; while
    // it is empty, runModal uses exec().
    static std::function<int(QDialog&)> runner;
    return runner;
}

int CBrowseFolderDialog::DoModal() {
    QFileDialog dialog(m_parent, m_title);
    // OnInitialized looks up Qt's child widgets by name, and a native dialog would not offer them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // Folders by name alone, as a folder browser shows them.
    dialog.setViewMode(QFileDialog::List);
    // Without an initial folder the browser opens at the top of the user's own files, never at
    // the program's working folder.
    dialog.setDirectory(QDir::homePath());
    m_dialog = &dialog;
    OnInitialized();
    const int result = runModal(dialog);
    const QStringList chosen = dialog.selectedFiles();
    // Cleared before the local dialog goes, so that a late signal finds no dialog in
    // selectionMoved.
    m_dialog = nullptr;
    if (result != QDialog::Accepted)
        return IDCANCEL;
    QString path = chosen.isEmpty() ? QString() : QDir::cleanPath(chosen.first());
    // The size test keeps the root "/" from becoming empty.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_strFolderPath = path;
    return IDOK;
}

void CBrowseFolderDialog::OnInitialized() {
    QFileDialog* dialog = m_dialog;
    // Runs before the signals are connected, so this move is not reported; the selectionMoved() at
    // the end sets the first state.
    SetSelection(m_strInitialFolder);
    dialog->setLabelText(QFileDialog::LookIn, CQNUtility::GetLangString(QStringLiteral("BROWSE_FOLDER_LOOK_IN"),
                                                                        QStringLiteral("查找范围：")));
    dialog->setLabelText(QFileDialog::FileName,
                         CQNUtility::GetLangString(QStringLiteral("BROWSE_FOLDER_NAME"), QStringLiteral("文件夹：")));
    m_tree = dialog->findChild<QListView*>(QStringLiteral("listView"));

    // Only our button makes folders: Qt's (and the context menu's item, which goes with it) would
    // take any name.
    if (auto* own = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton")))
        own->hide();
    // A folder chooser has no file types to pick.
    for (const char* name : {"fileTypeLabel", "fileTypeCombo"})
        if (auto* w = dialog->findChild<QWidget*>(QLatin1String(name)))
            w->hide();

    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    auto* qtButtons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // Without the expected layout Qt's own buttons stay in place and our button pointers are null,
    // which is why EnableOK and OnSelChanged test them.
    if (!grid || !qtButtons)
        return;
    qtButtons->hide();
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    const auto add = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, dialog);
        platform::SetDlgItemId(b, id);
        row->addWidget(b);
        return b;
    };
    m_btnOk = add(IDOK, CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_OK"), QStringLiteral("确定")));
    QPushButton* cancel =
        add(IDCANCEL, CQNUtility::GetLangString(QStringLiteral("MESSAGE_BTN_CANCEL"), QStringLiteral("取消")));
    m_btnNewFolder = add(IDC_NEW_FOLDER, QStringLiteral("新建文件夹"));
    m_btnOk->setDefault(true);
    // rowCount() is one past the last row, so the buttons come below everything and span all
    // columns.
    grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
    if (QPushButton* qtOk = qtButtons->button(QDialogButtonBox::Open))
        new EnabledMirror(qtOk, m_btnOk);

    connect(m_btnOk, &QPushButton::clicked, this, [this] {
        OnOK();
        // Qt's own acceptance: it checks the typed name and may open the typed folder instead.
        if (QDialog* dialog = m_dialog)
            dialog->accept();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        OnCancel();
        if (m_dialog)
            m_dialog->reject();
    });
    connect(m_btnNewFolder, &QPushButton::clicked, this, &CBrowseFolderDialog::OnNewFolder);
    connect(dialog, &QFileDialog::directoryEntered, this, &CBrowseFolderDialog::selectionMoved);
    connect(dialog, &QFileDialog::currentChanged, this, &CBrowseFolderDialog::selectionMoved);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &CBrowseFolderDialog::selectionMoved);
    selectionMoved();
}

void CBrowseFolderDialog::selectionMoved() {
    if (!m_dialog)
        return;
    const QStringList selected = m_dialog->selectedFiles();
    OnSelChanged(selected.isEmpty() ? QString() : CQNUtility::WithSlash(selected.first()));
}

void CBrowseFolderDialog::OnSelChanged(const QString& path) {
    m_strSelected = CQNUtility::WithSlash(path);
    if (m_btnNewFolder)
        m_btnNewFolder->setEnabled(!m_strSelected.isEmpty());
}

void CBrowseFolderDialog::EnableOK(bool enable) {
    if (m_btnOk)
        m_btnOk->setEnabled(enable);
}

void CBrowseFolderDialog::SetSelection(const QString& path) {
    // A relative path would be resolved against the working folder, so it is ignored like an empty
    // one.
    if (!m_dialog || path.isEmpty() || QDir::isRelativePath(path))
        return;
    // A folder not made yet (the received-files folder before the first file came) opens the
    // browser at the nearest folder above it that exists, not at the top of the user's files.
    QString folder = QDir::cleanPath(path);
    // Climbs one level at a time: with only /home/u present, /home/u/a/b goes to /home/u/a and
    // then to /home/u. At the root, path() gives the same folder back, which ends the search.
    while (!QFileInfo(folder).isDir()) {
        const QString above = QFileInfo(folder).path();
        if (above == folder)
            return;
        folder = above;
    }
    m_dialog->setDirectory(folder);
}

void CBrowseFolderDialog::OnNewFolder() {
    if (!m_tree || !m_dialog)
        return;
    selectionMoved();
    // A copy, since the name dialog runs its own event loop and m_strSelected may change
    // meanwhile. The closing "/" lets the name be appended directly.
    const QString under = m_strSelected;
    CNewDirDlg ask(m_dialog);
    if (runModal(ask) != IDOK || under.isEmpty() || !m_dialog)
        return;
    const QString path = under + ask.m_strName;
    // mkdir makes one level only, so the parent must still exist; on failure the browser stays
    // where it is.
    if (QFileInfo::exists(path) || !QDir().mkdir(path))
        return;
    // The parent is opened first, so that the new folder is selected within its listing.
    m_dialog->setDirectory(under);
    m_dialog->selectFile(path);
    if (m_tree)
        m_tree->setFocus();
}
