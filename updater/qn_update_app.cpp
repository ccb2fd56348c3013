#include "updater/qn_update_app.h"

#include "platform/update_description.h"
#include "platform/update_journal.h"
#include "updater/lang_string.h"
#include "updater/qn_update_dlg.h"

#include <QMessageBox>

QStringList SplitCommandLine(const QString& line) {
    QStringList tokens;
    QString rest = line;
    for (qsizetype blank = rest.indexOf(QLatin1Char(' ')); blank > 0; blank = rest.indexOf(QLatin1Char(' '))) {
        tokens.append(rest.left(blank));
        rest = rest.mid(blank + 1);
    }
    if (!rest.isEmpty())
        tokens.append(rest);
    return tokens;
}

CQnUpdateApp::CQnUpdateApp(QStringList arguments, QString programFolder)
    : m_arguments(std::move(arguments)), m_programFolder(std::move(programFolder)) {}

bool CQnUpdateApp::InitInstance() {
    // What a run killed while it put files in place left: the set becomes whole before anything
    // else reads the folder.
    platform::update::finishInterruptedUpdate(m_programFolder);
    SelectLanguageFile(m_programFolder);
    const QStringList tokens = m_arguments.size() == 1 ? SplitCommandLine(m_arguments.first()) : m_arguments;
    const auto errorBox = [this](const QString& text) {
        if (m_errorBox)
            m_errorBox(text);
        else
            QMessageBox::critical(nullptr, QStringLiteral("QnUpdate"), text);
    };
    if (tokens.size() < 3) {
        errorBox(QString::fromUtf8("用法:update.exe 程序名 版本 版本文件 当前程序 当前程序参数"));
        return false;
    }
    CQnUpdateDlg dlg(m_programFolder);
    dlg.SetProgramName(tokens.at(0));
    dlg.SetVersion(tokens.at(1));
    const bool isUrl = dlg.SetVersionFileUrl(tokens.at(2));
    dlg.SetProgramToStart(tokens.value(3), tokens.value(4));
    // The client's word on what it verified and what runs now. Taken out of the environment: the
    // client started again afterwards, and anything it starts, has no use for it.
    namespace upd = platform::update;
    const QString verified = qEnvironmentVariable(upd::kVerifiedDescriptionVariable);
    if (!verified.isEmpty())
        dlg.SetVerifiedDescription(verified);
    bool versionGiven = false;
    const double installed = qEnvironmentVariable(upd::kInstalledVersionVariable).toDouble(&versionGiven);
    if (versionGiven)
        dlg.SetInstalledVersion(installed);
    qunsetenv(upd::kVerifiedDescriptionVariable);
    qunsetenv(upd::kInstalledVersionVariable);
    if (!isUrl) {
        errorBox(QString::fromUtf8("版本文件URL应一http://开头!"));
        return false;
    }
    dlg.OnInitDialog();
    if (m_runDialog)
        m_runDialog(dlg);
    else
        dlg.exec();
    return false;
}
