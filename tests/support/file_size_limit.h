#pragma once

// A full disk made on demand: while one lives, no file of this process may grow past the given
// size (RLIMIT_FSIZE), and the write that would pass it fails with EFBIG instead of raising
// SIGXFSZ. The old limit and signal disposition come back when it goes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// The check every "written whole or not at all" writer passes. save() writes more than limit
// bytes to path: cut short, it must report failure and leave the old file byte for byte with
// nothing new beside it; without the limit the same save must succeed and change the file.
inline void expectWholeOrNothing(const QString& path, const std::function<bool()>& save, rlim_t limit = 4096) {
    const QByteArray old = QByteArray("the old file, which must survive\n").repeated(300);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(old), old.size());
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList before = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    bool saved = true;
    {
        FileSizeLimit full(limit);
        saved = save();
    }
    EXPECT_FALSE(saved) << "a save cut short reported success";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == old) << "the old file was replaced";
    f.close();
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

    ASSERT_TRUE(save());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    EXPECT_NE(now, old);
    EXPECT_GT(now.size(), qsizetype(limit)) << "the save must write more than the limit to show anything";
}

} // namespace testsupport
