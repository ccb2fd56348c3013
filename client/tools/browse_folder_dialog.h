#pragma once

// Lets the user pick a folder: Qt's own directory dialog (the same on every desktop), with our
// button row OK, Cancel, "新建文件夹". New folders are made only through that button, so they
// follow the new-folder dialog's name rules; Qt's own new-folder button is hidden.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QAbstractItemView;
class QDialog;
class QFileDialog;
class QPushButton;
class QWidget;

class CBrowseFolderDialog : public QObject {
    Q_OBJECT
public:
    static constexpr int IDC_NEW_FOLDER = 13610;
    // Only file-system folders, not below the domain, new dialog style: what every caller asks.
    static constexpr unsigned kDefaultFlags = 0x43;

    CBrowseFolderDialog(const QString& title, QWidget* parent, const QString& initialFolder,
                        unsigned flags = kDefaultFlags);
    ~CBrowseFolderDialog() override;

    // 1 with the chosen folder when the user pressed OK; 2 when cancelled, the path as it was.
    int DoModal();
    // The chosen folder, without a trailing "/".
    QString GetFolderPath() const { return m_strFolderPath; }

    // Runs a modal dialog of the chooser (its directory dialog and the new-folder dialog) and
    // returns its result; exec() unless a test puts its own in.
    static std::function<int(QDialog& dialog)>& ModalRunner();

    // While the dialog is open: the dialog, the view its folders are listed in, our buttons.
    QFileDialog* Dialog() const;
    QPushButton* NewFolderButton() const;

protected:
    virtual void OnInitialized();
    // The selection's path (with a trailing "/") or empty.
    virtual void OnSelChanged(const QString& path);
    virtual void OnOK() {}
    virtual void OnCancel() {}
    void EnableOK(bool enable);
    void SetSelection(const QString& path);

    // Makes a folder under the selection with a name the new-folder dialog asks for, and selects
    // it; a name already taken makes nothing and says nothing.
    void OnNewFolder();

private:
    void selectionMoved();

    QString m_title;
    QPointer<QWidget> m_parent;
    unsigned m_flags = kDefaultFlags;
    QPointer<QAbstractItemView> m_tree;
    QPointer<QPushButton> m_btnNewFolder;
    QPointer<QPushButton> m_btnOk;
    QPointer<QFileDialog> m_dialog;
    // Where the selection is while browsing, ending with "/".
    QString m_strSelected;
    QString m_strFolderPath;
    QString m_strInitialFolder;
};
