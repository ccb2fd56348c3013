#include "session/sign_in_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SignInLock::~SignInLock() {
    Release();
}

QString SignInLock::LockPath(const QString& server, const QString& user) {
    // A NUL cannot be typed into either field, so "a"+"bc" and "ab"+"c" stay apart.
    QByteArray key = server.toUtf8();
    key.append('\0');
    key.append(user.toUtf8());
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/vantrelPro-signin-") + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

bool SignInLock::TryAcquire(const QString& server, const QString& user) {
    const QString path = LockPath(server, user);
    if (m_fd >= 0 && path == m_path)
        return true;
    Release();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The lock belongs to this open file: a restarted program (which does not inherit it) or a
    // second client competes for it like any other process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void SignInLock::Release() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}
