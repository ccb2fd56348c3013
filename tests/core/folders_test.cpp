#include "core/qn_utility_folders.h"

#include "platform/autostart.h"
#include "platform/registry.h"
#include "support/file_mode.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dirent.h>
#include <gtest/gtest.h>

using testsupport::modeOf;
using testsupport::TempProgramFolder;

namespace {
const QString kRunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

TEST(Folders, WritableProgramFolderIsTheDataFolder) {
    TempProgramFolder folder;
    EXPECT_EQ(CQNUtility::GetModuleFolder(), folder.programFolder());
    EXPECT_EQ(CQNUtility::GetModuleTitle(), QStringLiteral("vantrelPro"));
    EXPECT_EQ(CQNUtility::GetDataFolder(), folder.programFolder());
    EXPECT_EQ(CQNUtility::GetUserFilePath("login.qn"), folder.programFolder() + "login.qn");
    EXPECT_FALSE(QDir(folder.home() + "/.local/share/ZAV_PC").exists());
}

TEST(Folders, ReadOnlyProgramFolderMovesDataToXdgFolder) {
    TempProgramFolder folder(true);
    EXPECT_EQ(CQNUtility::GetDataFolder(), folder.redirectedDataFolder());
    EXPECT_TRUE(QDir(folder.redirectedDataFolder()).exists()) << "both levels are created";
    EXPECT_EQ(CQNUtility::GetModuleFolder(), folder.programFolder()) << "assets still come from the program";
}

TEST(Folders, PerUserFileIsCopiedInOnFirstUseOnly) {
    TempProgramFolder folder(true);
    TempProgramFolder::writeFile(folder.programFolder() + "login.qn", "old accounts");

    const QString path = CQNUtility::GetUserFilePath("login.qn");
    EXPECT_EQ(path, folder.redirectedDataFolder() + "login.qn");
    EXPECT_EQ(TempProgramFolder::readFile(path), QByteArray("old accounts"));

    TempProgramFolder::writeFile(folder.programFolder() + "login.qn", "changed in the program folder");
    TempProgramFolder::writeFile(path, "the user's own");
    EXPECT_EQ(CQNUtility::GetUserFilePath("login.qn"), path);
    EXPECT_EQ(TempProgramFolder::readFile(path), QByteArray("the user's own")) << "never overwritten";

    EXPECT_FALSE(QFile::exists(CQNUtility::GetUserFilePath("org.zip"))) << "a missing source copies nothing";
}

TEST(Folders, SettingIniIsReadFromTheDataFolderCopyWhenThereIsOne) {
    TempProgramFolder folder(true);
    TempProgramFolder::writeFile(folder.programFolder() + "setting.ini", "[Setting]\nLanguage=English\n");
    EXPECT_EQ(CQNUtility::GetSettingIniPath(), folder.programFolder() + "setting.ini");
    const QString writable = CQNUtility::GetUserFilePath("setting.ini");
    EXPECT_EQ(CQNUtility::GetSettingIniPath(), writable);
    EXPECT_EQ(writable, folder.redirectedDataFolder() + "setting.ini");
}

TEST(Folders, PathsKeepTheirFileSystemEncoding) {
    TempProgramFolder base;
    const QString program = base.root() + QStringLiteral("/程序/vantrelPro");
    TempProgramFolder::writeFile(program, QByteArray());
    CQNUtility::SetModulePathOverride(program);
    const QString data = CQNUtility::GetDataFolder();
    EXPECT_EQ(data, base.root() + QStringLiteral("/程序/"));
    CQNUtility::CreateFolder(data + QStringLiteral("临时"));

    // The names on disk are UTF-8: 程序 = E7 A8 8B E5 BA 8F, 临时 = E4 B8 B4 E6 97 B6.
    auto namesIn = [](const QByteArray& folder) {
        QList<QByteArray> names;
        if (DIR* d = ::opendir(folder.constData())) {
            while (dirent* e = ::readdir(d))
                names.append(QByteArray(e->d_name));
            ::closedir(d);
        }
        return names;
    };
    const QByteArray root = QFile::encodeName(base.root());
    EXPECT_TRUE(namesIn(root).contains(QByteArray::fromHex("e7a88be5ba8f")));
    EXPECT_TRUE(
        namesIn(root + "/" + QByteArray::fromHex("e7a88be5ba8f")).contains(QByteArray::fromHex("e4b8b4e697b6")));
}

TEST(Folders, PathExistsIsZeroOnlyWhenNothingIsThere) {
    TempProgramFolder folder;
    TempProgramFolder::writeFile(folder.root() + "/file", "x");
    struct Case {
        QString path;
        int expected;
    } cases[] = {
        {folder.root() + "/file", 1},
        {folder.root(), 1},
        {folder.root() + "/missing", 0},
        {folder.root() + "/missing/deeper", 0},
        {folder.root() + "/file/below-a-file", 0},
        {QString(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CQNUtility::PathExists(c.path), c.expected) << c.path.toStdString();
}

TEST(Folders, CreateFolderMakesOneLevelOnly) {
    TempProgramFolder folder;
    CQNUtility::CreateFolder(folder.root() + "/a/b");
    EXPECT_FALSE(QFileInfo::exists(folder.root() + "/a"));
    CQNUtility::CreateFolder(folder.root() + "/a");
    EXPECT_TRUE(QFileInfo(folder.root() + "/a").isDir());
}

TEST(Folders, WhatTheClientKeepsIsTheUsersAlone) {
    testsupport::ScopedUmask everyoneReads(022);
    {
        TempProgramFolder folder(true);
        const QString zav = folder.home() + "/.local/share/ZAV_PC";
        CQNUtility::GetDataFolder();
        EXPECT_EQ(modeOf(zav), 0700);
        EXPECT_EQ(modeOf(folder.redirectedDataFolder()), 0700);
        CQNUtility::CreateFolder(folder.redirectedDataFolder() + "Record");
        EXPECT_EQ(modeOf(folder.redirectedDataFolder() + "Record"), 0700);
    }
    {
        // Folders an older version left open to everyone are closed on the next use.
        TempProgramFolder folder(true);
        const QString zav = folder.home() + "/.local/share/ZAV_PC";
        ASSERT_TRUE(QDir().mkpath(folder.redirectedDataFolder()));
        ::chmod(QFile::encodeName(zav).constData(), 0755);
        ::chmod(QFile::encodeName(folder.redirectedDataFolder()).constData(), 0755);
        CQNUtility::GetDataFolder();
        EXPECT_EQ(modeOf(zav), 0700);
        EXPECT_EQ(modeOf(folder.redirectedDataFolder()), 0700);
    }
}

TEST(Folders, MakePrivateTakesAccessAwayAndNeverGivesAny) {
    TempProgramFolder folder;
    const QString file = folder.root() + "/file";
    TempProgramFolder::writeFile(file, "x");
    const struct {
        int before;
        int after;
    } cases[] = {{0644, 0600}, {0666, 0600}, {0444, 0400}, {0755, 0700}, {0600, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        ::chmod(QFile::encodeName(file).constData(), mode_t(c.before));
        EXPECT_EQ(CQNUtility::MakePrivate(file), 1);
        EXPECT_EQ(modeOf(file), c.after) << std::oct << c.before;
    }
    // A link is left alone, and so is what it points at.
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ASSERT_TRUE(QFile::link(file, folder.root() + "/link"));
    EXPECT_EQ(CQNUtility::MakePrivate(folder.root() + "/link"), 0);
    EXPECT_EQ(modeOf(file), 0644);
    EXPECT_EQ(CQNUtility::MakePrivate(folder.root() + "/missing"), 0);
}

TEST(Folders, ListFilesRecursiveAddsToTheCallersCounts) {
    TempProgramFolder folder;
    const QString top = folder.root() + "/list";
    TempProgramFolder::writeFile(top + "/ten", QByteArray(10, 'a'));
    TempProgramFolder::writeFile(top + "/sub/twenty", QByteArray(20, 'b'));
    QDir().mkpath(top + "/empty");
    int count = 1;
    int64_t total = 5;
    CQNUtility::ListFilesRecursive(top, count, total);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, 35);

    count = 0;
    total = 0;
    CQNUtility::ListFilesRecursive(folder.root() + "/missing", count, total);
    EXPECT_EQ(count, 0);
}

TEST(Folders, ListFilesRecursiveLeavesTheCurrentFolderAlone) {
    TempProgramFolder folder;
    TempProgramFolder::writeFile(folder.root() + "/list/f", "x");
    const QString before = QDir::currentPath();
    int count = 0;
    int64_t total = 0;
    CQNUtility::ListFilesRecursive(folder.root() + "/list", count, total);
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(Folders, DeleteFolderFilesKeepsTheTreeAndNeverFollowsLinks) {
    TempProgramFolder folder;
    const QString top = folder.root() + "/temp";
    TempProgramFolder::writeFile(top + "/a.txt", "a");
    TempProgramFolder::writeFile(top + "/sub/deeper/b.txt", "b");
    TempProgramFolder::writeFile(folder.root() + "/outside/keep.txt", "keep");
    QFile::link(folder.root() + "/outside", top + "/link");

    CQNUtility::DeleteFolderFiles(top);
    EXPECT_TRUE(QFileInfo(top + "/sub/deeper").isDir());
    EXPECT_TRUE(QDir(top).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(top + "/sub/deeper").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QFile::exists(folder.root() + "/outside/keep.txt"));
}

TEST(Folders, CopyFilesCopiesAFileOrAWholeTree) {
    TempProgramFolder folder;
    TempProgramFolder::writeFile(folder.root() + "/users/1/images/p.png", "png");
    TempProgramFolder::writeFile(folder.root() + "/users/top.txt", "top");
    TempProgramFolder::writeFile(folder.root() + "/data/users/top.txt", "old");
    EXPECT_EQ(CQNUtility::CopyFiles(folder.root() + "/users", folder.root() + "/data/users"), 1);
    EXPECT_EQ(TempProgramFolder::readFile(folder.root() + "/data/users/1/images/p.png"), QByteArray("png"));
    EXPECT_EQ(TempProgramFolder::readFile(folder.root() + "/data/users/top.txt"), QByteArray("top"));

    EXPECT_EQ(CQNUtility::CopyFiles(folder.root() + "/users/top.txt", folder.root() + "/data"), 1);
    EXPECT_EQ(TempProgramFolder::readFile(folder.root() + "/data/top.txt"), QByteArray("top"));
    EXPECT_EQ(CQNUtility::CopyFiles(folder.root() + "/nothing", folder.root() + "/data/x"), 0);
}

TEST(Folders, AutoStartOnAndOffCreatesAndRemovesTheDesktopEntry) {
    TempProgramFolder folder;
    const QString entry = folder.home() + "/.config/autostart/vantrelpro.desktop";
    EXPECT_EQ(CQNUtility::GetAutoStartEntryPath(), entry);
    platform::Registry registry;

    CQNUtility::IsAutoStart();
    EXPECT_FALSE(QFile::exists(entry)) << "no autostart value: nothing to repair";

    CQNUtility::SetAutoStart(true);
    ASSERT_TRUE(QFile::exists(entry));
    const QString text = QString::fromUtf8(TempProgramFolder::readFile(entry));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=\"" + folder.programPath() + "\"\n")) << text.toStdString();
    EXPECT_EQ(registry.readString(platform::RegistryRoot::LocalMachine, kRunKey, "vantrelpro"), folder.programPath());

    CQNUtility::SetAutoStart(false);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(registry.readString(platform::RegistryRoot::LocalMachine, kRunKey, "vantrelpro").has_value());
}

TEST(Folders, IsAutoStartRewritesAValueNamingAnotherProgram) {
    TempProgramFolder folder;
    platform::Registry registry;
    registry.writeString(platform::RegistryRoot::LocalMachine, kRunKey, "vantrelpro", "/old/place/vantrelPro");
    CQNUtility::IsAutoStart();
    EXPECT_EQ(registry.readString(platform::RegistryRoot::LocalMachine, kRunKey, "VANTRELPRO"), folder.programPath());
    EXPECT_TRUE(QFile::exists(CQNUtility::GetAutoStartEntryPath()));
}

// The new instance of a restart: the program's own file, without arguments; a program that is not
// there is told, not taken for started.
TEST(Folders, StartingTheProgramAgainRunsItsFileWithoutArguments) {
    TempProgramFolder folder;
    const QString report = folder.root() + "/report";
    TempProgramFolder::writeFile(
        folder.programPath(),
        QString("#!/bin/sh\necho \"$#\" > \"%1.part\" && mv \"%1.part\" \"%1\"\n").arg(report).toUtf8());
    QFile::setPermissions(folder.programPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(CQNUtility::StartProgramAgain());
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(report); }));
    EXPECT_EQ(TempProgramFolder::readFile(report), "0\n");

    CQNUtility::SetModulePathOverride(folder.root() + "/no-such-program");
    EXPECT_FALSE(CQNUtility::StartProgramAgain());
}

// The chooser of files to send opens where the user keeps files: the folder last chosen from while
// it exists, else the documents folder, else home; the program folder never.
TEST(Folders, FileChooserOpensInTheLastFolderElseTheDocumentsElseHome) {
    TempProgramFolder folder;
    const QString home = QDir::homePath();
    EXPECT_EQ(CQNUtility::GetFileChooserFolder(), home) << "no documents folder yet";
    const QString documents = home + "/Documents";
    ASSERT_TRUE(QDir().mkpath(documents));
    EXPECT_EQ(CQNUtility::GetFileChooserFolder(), documents);

    const QString elsewhere = folder.root() + "/photos";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    CQNUtility::RememberFileChooserFolder(elsewhere + "/a.png");
    EXPECT_EQ(CQNUtility::GetFileChooserFolder(), elsewhere);
    CQNUtility::RememberFileChooserFolder("relative.png");
    EXPECT_EQ(CQNUtility::GetFileChooserFolder(), elsewhere) << "a path without a folder changes nothing";

    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    EXPECT_EQ(CQNUtility::GetFileChooserFolder(), documents) << "a folder that went is not offered";
}
