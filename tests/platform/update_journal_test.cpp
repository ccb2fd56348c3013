// Putting a downloaded set of files in place: forward, rolled back on a failed rename, and
// finished from wherever a killed run stopped, always ending wholly old or wholly new.

#include "platform/update_journal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace upd = platform::update;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The program folder as a name -> content map (journal included).
std::map<std::string, std::string> contents(const QString& folder) {
    std::map<std::string, std::string> m;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        m[name.toStdString()] = readAll(folder + name).toStdString();
    return m;
}

// Two files replaced and one that is new, each ".upg" beside its target.
struct Folder {
    QTemporaryDir dir;
    QString path = dir.path() + QLatin1Char('/');
    upd::Journal journal{upd::Phase::Replace, {{"vantrelPro", true}, {"libx.so", true}, {"added.dat", false}}};
    Folder() {
        write(path + "vantrelPro", "old client");
        write(path + "libx.so", "old lib");
        for (const upd::Entry& e : journal.entries)
            write(path + e.name + ".upg", "new " + e.name.toUtf8());
    }
    std::map<std::string, std::string> oldSet() const { return {{"vantrelPro", "old client"}, {"libx.so", "old lib"}}; }
    std::map<std::string, std::string> newSet() const {
        return {{"vantrelPro", "new vantrelPro"}, {"libx.so", "new libx.so"}, {"added.dat", "new added.dat"}};
    }
};

} // namespace

TEST(UpdateJournal, ReplacesTheSetAndLeavesNoTrace) {
    Folder f;
    ASSERT_TRUE(upd::writeJournal(f.path, f.journal));
    const upd::Outcome outcome = upd::replaceFiles(f.path, f.journal);
    EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_EQ(contents(f.path), f.newSet());
    EXPECT_EQ(outcome.changed, QStringList({"vantrelPro", "libx.so", "added.dat"}));
}

TEST(UpdateJournal, FailedRenameRestoresEveryFile) {
    Folder f;
    // A target that cannot be renamed over: a folder with something in it.
    f.journal.entries.append({"blocked", true});
    QDir(f.path).mkpath("blocked/inside");
    write(f.path + "blocked.upg", "new blocked");
    ASSERT_TRUE(upd::writeJournal(f.path, f.journal));
    const upd::Outcome outcome = upd::replaceFiles(f.path, f.journal);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failedName, QStringLiteral("blocked"));
    EXPECT_EQ(contents(f.path), f.oldSet());
    EXPECT_TRUE(outcome.changed.isEmpty()) << outcome.changed.join(',').toStdString();
    EXPECT_TRUE(QFileInfo(f.path + "blocked").isDir());
}

TEST(UpdateJournal, FinishingAKilledRunEndsWhollyOldOrWhollyNew) {
    // Every step boundary of a forward run and of a rollback, as a killed run leaves the folder.
    for (const bool rollBack : {false, true}) {
        for (int stopAt = 1;; ++stopAt) {
            SCOPED_TRACE(testing::Message() << (rollBack ? "rollback" : "forward") << " stopped at step " << stopAt);
            Folder f;
            if (rollBack) {
                f.journal.entries.append({"blocked", true});
                QDir(f.path).mkpath("blocked/inside");
                write(f.path + "blocked.upg", "new blocked");
            }
            ASSERT_TRUE(upd::writeJournal(f.path, f.journal));
            int steps = 0;
            struct Stop {};
            upd::setStepHook([&](const char*) {
                if (++steps == stopAt)
                    throw Stop{};
            });
            bool stopped = false;
            try {
                upd::replaceFiles(f.path, f.journal);
            } catch (const Stop&) {
                stopped = true;
            }
            upd::setStepHook(nullptr);
            const upd::Outcome finished = upd::finishInterruptedUpdate(f.path);
            std::map<std::string, std::string> now = contents(f.path);
            now.erase("blocked.upg");
            if (rollBack) {
                EXPECT_EQ(now, f.oldSet());
            } else {
                EXPECT_EQ(now, f.newSet());
            }
            EXPECT_FALSE(QFile::exists(upd::journalPath(f.path)));
            // Nothing left to do a second time.
            EXPECT_TRUE(upd::finishInterruptedUpdate(f.path).changed.isEmpty());
            if (!stopped)
                break;
            if (!rollBack && stopAt == 1) {
                // Stopped after the first ".old" link: the client's file changes only now.
                EXPECT_TRUE(finished.changed.contains("vantrelPro"));
            }
        }
    }
}

TEST(UpdateJournal, UnverifiedDownloadsAreDiscarded) {
    QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/');
    write(path + "vantrelPro", "old client");
    write(path + "vantrelPro.upg", "half");
    write(path + "vantrelPro.upg.k3j.part", "piece");
    write(path + "other.upg", "not ours");
    ASSERT_TRUE(upd::writeJournal(path, {upd::Phase::Download, {{"vantrelPro", true}}}));
    EXPECT_TRUE(upd::finishInterruptedUpdate(path).changed.isEmpty());
    EXPECT_EQ(contents(path),
              (std::map<std::string, std::string>{{"other.upg", "not ours"}, {"vantrelPro", "old client"}}));
}

TEST(UpdateJournal, NamesOutsideTheFolderAreRefused) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {{"vantrelPro", true}, {"lib x.so", true}, {"", false},     {".", false},
                 {"..", false},        {"a/b", false},     {"a\nb", false}, {"报告.dat", true}};
    for (const auto& c : cases)
        EXPECT_EQ(upd::isPlainName(QString::fromUtf8(c.name)), c.plain) << c.name;
    QTemporaryDir dir;
    EXPECT_FALSE(upd::writeJournal(dir.path() + "/", {upd::Phase::Replace, {{"../escape", true}}}));
    // A journal naming such a file is not acted on.
    write(dir.path() + "/update.journal", "vantrel update journal\nphase replace\n+../escape\n");
    upd::Journal j;
    EXPECT_FALSE(upd::readJournal(dir.path() + "/", &j));
}
