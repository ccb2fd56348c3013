#pragma once

// Permission bits as the file system has them, and a umask that lets everyone read what a
// process creates unless the code itself asks for less (the usual desktop umask 022).

#include <QFile>
#include <QString>
#include <sys/stat.h>

namespace testsupport {

// The permission bits of what is at path (a link itself, not followed); -1 when nothing is there.
inline int modeOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace testsupport
