#pragma once

// The message manager: the organisation tree from the user's database on the left, the local
// history of the chosen user on the right, and the export of every user's one-to-one history
// into one web archive per user in a folder the user chooses.

#include "chat/history_pages.h"
#include "core/history_export.h"
#include "core/record_arrays.h"
#include "skin/cust_dialog.h"

#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class CHistoryChild;
class CppSQLite3DB;
class CPngButton;
class CSkinBtn;
class CTopButton;
class CTreeCtrlBT;
class QLabel;
class QProgressBar;
class QTreeWidgetItem;

// What the history tool needs of the program.
struct SmsToolServices {
    // Whether the signed-in user's session is ready, and that user's uid.
    std::function<bool()> sessionReady;
    std::function<int32_t()> ownUid;
    // The organisation's unit: the id at the root of the tree, and its name as the live
    // directory holds it.
    std::function<int32_t()> unitId;
    std::function<QString()> unitName;
    // The user's database, opened first when it is not yet.
    std::function<CppSQLite3DB*()> database;
    // What an export writes with; asked again for every user.
    std::function<HistoryExportContext()> exportContext;
    // Where the export's folder choice starts.
    std::function<QString()> fileFolder;
    // What the history browser of the chosen user reads and shows its rows with.
    HistorySource history;
};

class CSmsToolDlg : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 120;
    static constexpr int IDC_TREE = 1029;
    static constexpr int IDC_PROGRESS = 1037;
    static constexpr int IDC_PROGRESS_TEXT = 1072;
    static constexpr int ID_EXPAND = 13400;
    static constexpr int ID_SEARCH = 13704;
    static constexpr int ID_EXPORT = 13809;
    // The tree's picture indices: a user, a user whose SEX is 0, and one past the list for
    // departments, which therefore show no picture.
    static constexpr int kImageUser = 0, kImageUserSexZero = 1, kImageDepartment = 200;

    explicit CSmsToolDlg(SmsToolServices services, QWidget* parent = nullptr);
    ~CSmsToolDlg() override;

    bool OnInitDialog() override;
    // Reloads the tree from the user's database when the directory is ready.
    void Refresh();
    void OnCommand(int id) override;
    intptr_t onMessage(platform::Message& message) override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    void LayoutContent() override;
    void OnDrawForeground(QPainter* painter) override;
    void ResetButtonBackgrounds() override;
    // The close button ends the window as Cancel does.
    void DoClose() override;

    // The order of a department's children: users before departments, users by position; a
    // negative result puts left first.
    static int CompareItems(const CCustRecord* left, const CCustRecord* right);
    // The record a tree item stands for, or null.
    static CCustRecord* ItemRecord(const QTreeWidgetItem* item);
    // The archive name of a user inside the export folder: one plain file name that no other
    // user of this run has taken ("used" collects them).
    static QString ExportFileName(const QString& userName, int uid, QSet<QString>& used);

    // Asks for the export folder (title, owner, starting folder); empty when cancelled.
    using FolderChooserFn = std::function<QString(QWidget* owner, const QString& title, const QString& start)>;
    static FolderChooserFn& FolderChooser();
    // Where the tool's own messages go; the skinned message box unless replaced.
    std::function<void(const QString& text)> m_showMessage;

    CTreeCtrlBT* Tree() const { return m_tree; }
    CHistoryChild* History() const { return m_history; }
    QProgressBar* Progress() const { return m_progress; }
    QLabel* ProgressText() const { return m_stcProgress; }
    CSkinBtn* ExpandButton() const { return m_btnExpand; }
    CTopButton* ExportButton() const { return m_btnExport; }
    const CDepartmentRecordArray& Departments() const { return m_depts; }
    const CUserRecordArray& Users() const { return m_users; }
    bool IsExpanded() const { return m_bExpanded; }
    // How many times the tree was reloaded.
    int RefreshCount() const { return m_refreshCount; }

    // The tree's top value of T in the layout: the caption and the content margin.
    int TopOffset() const { return m_captionHeight + kContentMargin; }

private:
    SmsToolServices m_services;
    static constexpr int kContentMargin = 5;

    void OnExpand();
    void OnSearch();
    void OnExport();
    void OnSelectionChanged();
    void OnLanguageChanged();
    // Appends the departments below parentId to items, each with its own sub-tree.
    void InsertDepartments(int32_t parentId, QList<QTreeWidgetItem*>& items, QSet<int32_t>& placed);
    void ClearRecords();
    // Type 1 wraps the text, for one that may hold a long folder path.
    void ShowMessage(const QString& text, int type = 0);
    void SetProgress(int value);

    QImage m_bmpBand;
    QSize m_bandSize;
    CDepartmentRecordArray m_depts;
    CUserRecordArray m_users;
    QImage m_images;
    CHistoryChild* m_history = nullptr;
    CSkinBtn* m_btnExpand = nullptr;
    std::unique_ptr<CPngButton> m_btnSearch;
    CTopButton* m_btnExport = nullptr;
    QImage m_pImgUnit, m_pImgLine;
    QProgressBar* m_progress = nullptr;
    QLabel* m_stcProgress = nullptr;
    CTreeCtrlBT* m_tree = nullptr;
    QString m_strSearch;
    bool m_bExpanded = false;
    int m_refreshCount = 0;
};
