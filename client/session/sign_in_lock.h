#pragma once

// One sign-in per user and server on this computer. The lock is an advisory lock on a file in
// the user's runtime folder, so the system drops it when the holding process ends, also by a
// crash: a leftover lock file never keeps a user out. The file is named by a digest of the
// server, a separator and the user, so no two pairs share a name.

#include <QString>

class SignInLock {
public:
    SignInLock() = default;
    ~SignInLock();
    SignInLock(const SignInLock&) = delete;
    SignInLock& operator=(const SignInLock&) = delete;

    // The lock file of a server address and user name.
    static QString LockPath(const QString& server, const QString& user);

    // True when this object now holds the pair's lock (also when it held it already). False when
    // another holder has it, or the lock file could not be made; then nothing is held.
    bool TryAcquire(const QString& server, const QString& user);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    QString HeldPath() const { return m_path; }

private:
    int m_fd = -1;
    QString m_path;
};
