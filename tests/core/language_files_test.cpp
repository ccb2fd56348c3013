// Every language key the client looks up has a real text in both shipped language files, so no
// user ever sees the "Not found" fallback.

#include "core/qn_utility_language.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

const QString kSourceRoot = QStringLiteral(QT_TESTCASE_SOURCEDIR "/..");

QSet<QString> keysUsedInSources() {
    static const QRegularExpression lookup(
        QString::fromLatin1("GetLangString\\(\\s*(?:QStringLiteral\\(\\s*)?\"([A-Za-z0-9_]+)\""));
    QSet<QString> keys;
    // The updater and the file-manager extension read the client's language files too.
    for (const char* folder : {"/client", "/updater", "/shellext"}) {
        QDirIterator it(kSourceRoot + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = lookup.globalMatch(text); m.hasNext();)
                keys.insert(m.next().captured(1));
        }
    }
    return keys;
}

} // namespace

TEST(LanguageFiles, BothFilesDefineEveryKeyTheCodeUses) {
    const QSet<QString> keys = keysUsedInSources();
    ASSERT_FALSE(keys.isEmpty());
    const QString missing = QStringLiteral("\x01missing");
    for (const char* name : {"Multi_eng.ini", "Multi_chs.ini"}) {
        SCOPED_TRACE(name);
        QStringList lines;
        ASSERT_GT(CQNUtility::LoadIniLines(kSourceRoot + "/client/res/Language/" + name, lines), 0);
        for (const QString& key : keys) {
            const QString value = CQNUtility::FindIniValue(lines, "String", key, missing);
            EXPECT_NE(value, missing) << key.toStdString();
            EXPECT_FALSE(value.trimmed().isEmpty()) << key.toStdString();
        }
    }
}

TEST(LanguageFiles, TheUpdatersKeysAreAmongThoseChecked) {
    // Its look-ups are found like the client's, so a key it adds is checked above.
    const QSet<QString> keys = keysUsedInSources();
    for (const char* key : {"UPDATE_TEXT_TITLE", "UPDATE_BTN3", "UPDATE_TEXT_INCOMPLETE"})
        EXPECT_TRUE(keys.contains(QLatin1String(key))) << key;
}

TEST(LanguageFiles, EachFileNamesItsLanguage) {
    const struct {
        const char* file;
        const char* language;
    } files[] = {{"Multi_eng.ini", "English"}, {"Multi_chs.ini", nullptr}};
    for (const auto& f : files) {
        QStringList lines;
        ASSERT_GT(CQNUtility::LoadIniLines(kSourceRoot + "/client/res/Language/" + f.file, lines), 0);
        const QString name = CQNUtility::FindIniValue(lines, "Setting", "Language", QString());
        EXPECT_FALSE(name.isEmpty()) << f.file;
        if (f.language) {
            EXPECT_EQ(name, f.language);
        }
    }
}
