#pragma once

// The dynamic (one-time) password box an OA page asks for through the script bridge: one hidden
// edit and OK. The password is never written anywhere; the caller takes it once, which empties
// the box.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class CDgSecurePass : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 472;
    static constexpr int kEditId = 1075;
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    explicit CDgSecurePass(QWidget* parent = nullptr);
    ~CDgSecurePass() override;

    // The typed password after OK; empty at construction.
    QString m_strPassword;

    // OK: the edit into the member, then the end with IDOK (also with an empty edit).
    void OnOK();
    // Escape and the close button end with IDCANCEL.
    void reject() override;
    // The password, handed over once: the member and the edit are emptied.
    QString TakePassword();

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }

private:
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
};
