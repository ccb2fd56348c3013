/*
 * Keeps one table of lines for the whole process: SelectLanguageFile fills it and GetLangString
 * looks keys up in it. The table has no lock and the update's worker thread reads it too, so the
 * file must be chosen before a run starts.
 */
#include "updater/lang_string.h"

#include "updater/profile_text.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QStringList& languageLines() {
    static QStringList lines;
    return lines;
}

} // namespace

void SelectLanguageFile(const QString& programFolder) {
    // Emptied first, so a choice that finds no file leaves no texts of an earlier one.
    languageLines().clear();
    const QString wanted =
        qnupdate::ProfileString(qnupdate::LoadProfileLines(programFolder + "setting.ini"), QStringLiteral("Setting"),
                                QStringLiteral("Language"), QStringLiteral("English"));
    const QDir dir(programFolder + QStringLiteral("Language"));
    // Sorted by name: of two files for the same language the first is taken.
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        QStringList lines = qnupdate::LoadProfileLines(info.filePath());
        if (qnupdate::ProfileString(lines, QStringLiteral("Setting"), QStringLiteral("Language"), QString()) ==
            wanted) {
            languageLines() = std::move(lines);
            return;
        }
    }
}

QString GetLangString(const QString& key) {
    QString text =
        qnupdate::ProfileString(languageLines(), QStringLiteral("String"), key, QStringLiteral("Not found"), 1000);
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text;
}
