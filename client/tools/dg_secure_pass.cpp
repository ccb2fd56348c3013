#include "tools/dg_secure_pass.h"

#include "platform/ui.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// Overwrites the characters before letting go of them, so no copy of the password lingers in
// this string's buffer.
void wipe(QString& text) {
    text.fill(QChar(0));
    text.clear();
}

} // namespace

CDgSecurePass::CDgSecurePass(QWidget* parent) : QDialog(parent) {
    // 186 x 66 dialog units of an 8-point face.
    setWindowTitle(QStringLiteral("请输入动态密码"));
    setFixedSize(233, 107);
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setGeometry(21, 36, 194, 23);
    platform::SetDlgItemId(m_edit, kEditId);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setGeometry(161, 73, 63, 23);
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    platform::SetDlgItemId(m_ok, kOk);
    connect(m_ok, &QPushButton::clicked, this, &CDgSecurePass::OnOK);
    m_edit->setFocus();
}

CDgSecurePass::~CDgSecurePass() {
    wipe(m_strPassword);
}

void CDgSecurePass::OnOK() {
    m_strPassword = m_edit->text();
    done(kOk);
}

void CDgSecurePass::reject() {
    done(kCancel);
}

QString CDgSecurePass::TakePassword() {
    QString password = m_strPassword;
    // A deep copy, so wiping the member leaves the caller's copy whole.
    password.detach();
    wipe(m_strPassword);
    m_edit->clear();
    return password;
}
