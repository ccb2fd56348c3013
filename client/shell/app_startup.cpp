// The application object's start-up steps that need no window: the language choice and the
// one-time copy of an installed program's user folders into the data folder.

#include "shell/app.h"

#include "core/app_messages.h"
#include "core/globals.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "shell/main_window_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Sets one value in an ini file the way the language lookup reads it back: the file keeps its
// encoding (UTF-16LE with the byte-order mark, else GBK), its other lines and its line ends. A
// new file is UTF-16LE, which holds any language name.
bool writeIniValue(const QString& path, const QString& section, const QString& key, const QString& value) {
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        file.close();
    }
    const bool utf16 = bytes.isEmpty() || bytes.startsWith("\xFF\xFE");
    const QString text = utf16 ? platform::decodeText(bytes.mid(bytes.isEmpty() ? 0 : 2), platform::Codepage::Utf16LE)
                               : platform::fromAnsi(bytes);
    const QString eol =
        text.contains(QStringLiteral("\r\n")) || text.isEmpty() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = text.split(eol);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    const QString entry = key + QLatin1Char('=') + value;
    int inSection = -1; // the line after which the entry goes when the section lacks it
    bool done = false;
    for (int i = 0; i < lines.size() && !done; ++i) {
        const QString t = lines[i].trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            if (inSection >= 0)
                break;
            if (t.compare(QLatin1Char('[') + section + QLatin1Char(']'), Qt::CaseInsensitive) == 0)
                inSection = i;
            continue;
        }
        if (inSection < 0)
            continue;
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq > 0 && t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            lines[i] = entry;
            done = true;
        } else if (!t.isEmpty()) {
            inSection = i;
        }
    }
    if (!done) {
        if (inSection >= 0) {
            lines.insert(inSection + 1, entry);
        } else {
            lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
            lines.append(entry);
        }
    }
    const QString out = lines.join(eol) + eol;
    const QByteArray data = utf16 ? QByteArray("\xFF\xFE", 2) + platform::encodeText(out, platform::Codepage::Utf16LE)
                                  : platform::toAnsi(out);
    return platform::writeFileAtomically(path, data, 0600);
}

QString languageOf(const QString& iniPath) {
    QStringList lines;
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
    const QDir languages(programFolder + QStringLiteral("Language"));
    for (const QFileInfo& info :
         languages.entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (languageOf(info.filePath()) == wanted) {
            languageFile = info.filePath();
            break;
        }
    }
    if (languageFile.isEmpty()) {
        QDir().mkpath(languages.path());
        languageFile = languages.path() + QStringLiteral("/Multi_eng.ini");
        wanted = QStringLiteral("English");
    }
    // The lines read so far belong to the file chosen before; another file is read anew.
    if (languageFile != g_strLangFile)
        g_arrIniLines.clear();
    g_strLangFile = languageFile;

    // The choice is the user's: with a read-only program folder it goes to the data folder's copy.
    writeIniValue(CQNUtility::GetUserFilePath(QStringLiteral("setting.ini")), QStringLiteral("Setting"),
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
