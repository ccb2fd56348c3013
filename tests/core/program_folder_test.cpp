// What the build lays beside the executable for the program to read at run time.

#include "core/qn_utility_language.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

QString built(const QString& name) {
    // Built from the executable's own directory, so the result does not depend on the working
    // directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/") + name;
}

} // namespace

TEST(ProgramFolder, MessageSoundIsAPcmWave) {
    QFile file(built("msg.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The fixed offsets below reach up to byte 44, so a shorter file has to stop the test here.
    ASSERT_GE(bytes.size(), 44);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 4), "WAVE");
    EXPECT_EQ(bytes.mid(12, 4), "fmt ");
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 20), 1) << "plain PCM plays everywhere";
    EXPECT_EQ(bytes.mid(36, 4), "data");
    const quint32 dataSize = qFromLittleEndian<quint32>(bytes.constData() + 40);
    EXPECT_GT(dataSize, 0u);
    // The samples must end exactly at the end of the file: neither a cut-off sound nor a further
    // chunk after the data passes.
    EXPECT_EQ(qsizetype(44 + dataSize), bytes.size());
}

TEST(ProgramFolder, LanguageChoiceNamesALanguage) {
    QStringList lines;
    ASSERT_GT(CQNUtility::LoadIniLines(built("setting.ini"), lines), 0);
    EXPECT_EQ(CQNUtility::FindIniValue(lines, "Setting", "Language", QString()), "English");
}
