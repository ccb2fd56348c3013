// Feeds any bytes as an ini file to the reader behind the language files, setting.ini and the
// update description (UTF-16LE with its mark, else GBK): the lines, the language lookups through
// the process-wide cache, the update check's keys and its updater arguments, and the line reader
// with the other code pages.

#include "core/qn_utility_language.h"
#include "core/qn_utility_update.h"
#include "core/stdio_file_ex.h"

#include "fuzz_input_file.h"

#include <cstdint>
#include <vector>

namespace {

// Looks up the keys the file itself names, each in the section it stands in.
void lookUpOwnKeys(const QStringList& lines) {
    QString section;
    int looked = 0;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || looked++ >= 8)
            continue;
        const QString key = line.left(eq);
        (void)CQNUtility::FindIniValue(lines, section, key, QString());
        (void)CQNUtility::FindIniValue(lines, section, key, QString(), 2);
        QString buffer;
        CQNUtility::ReadIniValue(section, key, QStringLiteral("default"), buffer, 4, g_strLangFile);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzInputFile(QStringLiteral("Multi_eng.ini"), data, size, 100000);
    if (path.isEmpty())
        return 0;

    // The language file, read afresh into the cache as a new language selection does.
    g_arrIniLines.clear();
    g_strLangFile = path;
    (void)CQNUtility::GetLangString(QStringLiteral("IDS_LOGIN"), QStringLiteral("Not found\\n"));
    (void)CQNUtility::GetLangString(QStringLiteral("Language"), QString());
    QStringList lines;
    CQNUtility::LoadIniLines(path, lines);
    lookUpOwnKeys(lines);
    (void)CQNUtility::FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("Language"), QString());

    // The update description: its version and file as the update check reads them.
    const QString section = QStringLiteral("vantrelPro");
    const QString version = CQNUtility::FindIniValue(lines, section, QStringLiteral("VERSION"), "1.0", 256);
    const QString file0 = CQNUtility::FindIniValue(lines, section, QStringLiteral("FILE_0"), "1.0", 256);
    (void)CQNUtility::UpdaterArguments(version, QStringLiteral("http://127.0.0.1:1"), file0);

    for (platform::Codepage codePage : {platform::Codepage::Utf8, platform::Codepage::GB18030}) {
        CStdioFileEx file;
        file.SetCodePage(codePage);
        if (!file.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText))
            continue;
        QString line;
        while (file.ReadString(line)) {
        }
    }
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    text.push_back('\0');
    std::vector<char16_t> wide(64);
    for (int codePage : {CodePages::kAnsi, CodePages::kGb18030, CodePages::kUtf8})
        MultiByteToWide(text.data(), wide.data(), int(wide.size()), codePage);
    g_arrIniLines.clear();
    g_strLangFile.clear();
    return 0;
}
