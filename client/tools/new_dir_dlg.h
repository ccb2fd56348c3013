#pragma once

// Asks for the name of a new folder. It only checks the name; the folder chooser that shows it
// makes the folder.

#include "tools/help_dialog.h"

#include <QString>
#include <functional>

class QLineEdit;

class CNewDirDlg : public HelpDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 209;
    static constexpr int IDC_EDIT_NAME = 1042;
    // The characters no folder name may hold.
    static constexpr const char* kForbidden = "<>:/\\|*?";

    explicit CNewDirDlg(QWidget* parent = nullptr);
    ~CNewDirDlg() override;

    // Takes the edit's name without its trailing blanks; ends with OK (1) when it is usable, else
    // says why and stays.
    void OnOK();
    // The message OnOK shows for a name, empty when the name is usable.
    static QString NameProblem(const QString& name);

    QString m_strName;
    // Shows a refusal; the standard message box unless a test puts its own in.
    std::function<void(const QString& text)> m_showMessage;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit = nullptr;
};
