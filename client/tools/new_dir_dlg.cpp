#include "tools/new_dir_dlg.h"

#include "platform/ui.h"
#include "skin/cust_dialog.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <string_view>

namespace {

// The dialog was laid out in dialog units of the 8-point system font: 4 units are 6 px across
// and 8 units are 13 px down.
QRect units(int x, int y, int w, int h) {
    return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}

} // namespace

CNewDirDlg::CNewDirDlg(QWidget* parent) : HelpDialog(kTemplateId, parent), m_strName(QStringLiteral("新建文件夹")) {
    setWindowTitle(QStringLiteral("新建文件夹"));
    setFixedSize(units(0, 0, 254, 46).size());

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(units(197, 7, 50, 14));
    ok->setDefault(true);
    platform::SetDlgItemId(ok, IDOK);
    connect(ok, &QPushButton::clicked, this, &CNewDirDlg::OnOK);

    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(units(197, 24, 50, 14));
    platform::SetDlgItemId(cancel, IDCANCEL);
    connect(cancel, &QPushButton::clicked, this, &CNewDirDlg::reject);

    auto* group = new QGroupBox(QStringLiteral(" 新建文件夹名称"), this);
    group->setGeometry(units(7, 7, 188, 30));

    m_edit = new QLineEdit(this);
    m_edit->setGeometry(units(11, 18, 179, 14));
    platform::SetDlgItemId(m_edit, IDC_EDIT_NAME);
}

CNewDirDlg::~CNewDirDlg() = default;

void CNewDirDlg::showEvent(QShowEvent* event) {
    m_edit->setText(m_strName);
    m_edit->selectAll();
    m_edit->setFocus();
    HelpDialog::showEvent(event);
}

QString CNewDirDlg::NameProblem(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("请输入文件夹名称");
    for (const char c : std::string_view(kForbidden))
        if (name.contains(QLatin1Char(c)))
            return QStringLiteral("文件夹名称不能包含下列字符：\n\t") + QLatin1String(kForbidden);
    return {};
}

void CNewDirDlg::OnOK() {
    QString name = m_edit->text();
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1).isSpace())
        --end;
    name.truncate(end);
    m_strName = name;
    const QString problem = NameProblem(name);
    if (problem.isEmpty()) {
        done(IDOK);
        return;
    }
    if (m_showMessage) {
        m_showMessage(problem);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), problem, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
