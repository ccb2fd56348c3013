// The application object's start-up steps that need no window: the language choice and the
// one-time copy of an installed program's user folders into the data folder.

#include "app/app.h"

#include "core/app_messages.h"
#include "core/globals.h"
#include "core/main_window_link.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The language a file names, and its lines: the chosen file's are the texts' lines.
QString languageOf(const QString& iniPath, QStringList& lines) {
    lines.clear();
    CQNUtility::LoadIniLines(iniPath, lines);
    return CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Language"), QString());
}

} // namespace

void CvantrelProApp::SelectLanguage(const QString& name) {
    const QString programFolder = CQNUtility::GetModuleFolder();
    g_strSettingFile = CQNUtility::GetSettingIniPath();

    QString wanted = name;
    if (wanted.isEmpty()) {
        QStringList lines;
        CQNUtility::LoadIniLines(g_strSettingFile, lines);
        wanted = CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Language"),
                                          QStringLiteral("English"));
    }

    QString languageFile;
    QStringList languageLines;
    const QDir languages(programFolder + QStringLiteral("Language"));
    for (const QFileInfo& info :
         languages.entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (languageOf(info.filePath(), languageLines) == wanted) {
            languageFile = info.filePath();
            break;
        }
    }
    if (languageFile.isEmpty()) {
        QDir().mkpath(languages.path());
        languageFile = languages.path() + QStringLiteral("/Multi_eng.ini");
        wanted = QStringLiteral("English");
        languageLines.clear();
    }
    // The lines read so far belong to the file chosen before; another file's are those just
    // read, so that the first text shown does not read it a second time.
    if (languageFile != g_strLangFile || g_arrIniLines.isEmpty())
        g_arrIniLines = languageLines;
    g_strLangFile = languageFile;

    // The choice is the user's: with a read-only program folder it goes to the data folder's copy.
    CQNUtility::WriteIniValue(CQNUtility::GetUserFilePath(QStringLiteral("setting.ini")), QStringLiteral("Setting"),
                              QStringLiteral("Language"), wanted);
    g_strSettingFile = CQNUtility::GetSettingIniPath();

    if (name.isEmpty()) {
        m_languageName = wanted;
        return;
    }
    if (wanted == m_languageName)
        return;
    m_languageName = wanted;
    if (m_mainWnd) {
        g_arrIniLines.clear();
        platform::postMessage(m_mainWnd->EventTarget(), WM_LANGUAGE_CHANGED);
    }
}

void CvantrelProApp::MigrateUserFolders() {
    const QString target = m_dataFolder + QStringLiteral("users");
    if (CQNUtility::PathExists(target))
        return;
    // Only an installed (read-only) program has its users/ elsewhere than the data folder.
    const QString programFolder = CQNUtility::GetModuleFolder();
    if (QDir(programFolder) == QDir(m_dataFolder))
        return;
    const QString source = programFolder + QStringLiteral("users");
    if (QFileInfo(source).isDir())
        CQNUtility::CopyFiles(source, target);
}
