/*
 * Keeps the list of remembered accounts on disk and moves its passwords to the desktop keyring.
 * LoadFromFile reads the whole file and Deserialize fills the list in file order; SaveToFile
 * writes what Serialize builds. List order carries meaning: the newest account is last, so
 * searches run from the end. RememberAccount makes the full round: load, put the account last,
 * hand passwords to the keyring, blank them, save.
 */
#include "session/login_user.h"

#include "core/qn_utility_scramble.h"
#include "core/setup_data.h"
#include "core/qn_utility_version.h"
#include "platform/archive.h"
#include "platform/atomic_file.h"
#include "platform/keyring.h"

#include <QFile>
#include <QMessageBox>

namespace {

// Versions this client reads: files of other formats are ignored, not misread.
constexpr double kOldestVersion = 20100000.0;
constexpr double kNewestVersion = 201000000.0;
constexpr double kScrambledSince = 20101022.0; // later files hold scrambled passwords
// Both thresholds are compared with a strict greater-than: a file of exactly this version has no
// flag, and its accounts keep the default 0.
constexpr double kSaveFlagSince = 20110408.0;  // later files carry the save-password flag

QString scrambleKey() {
    return CQNUtility::GetScrambleKey();
}

} // namespace

CLoginUserArray::CLoginUserArray() : m_version(CQNUtility::GetVersionNumber()) {}

std::function<void(const QString&)>& CLoginUserArray::ErrorBox() {
    static std::function<void(const QString&)> box = [](const QString& message) {
        QMessageBox::warning(nullptr, QStringLiteral("vantrelPro"), message);
    };
    return box;
}

QByteArray CLoginUserArray::Serialize() const {
    platform::ArchiveWriter w;
    // The program's own version goes out, not m_version, because the layout below is the current
    // one whatever the loaded file used. Deserialize must read the fields in this same order.
    w.f64(CQNUtility::GetVersionNumber());
    w.i32(static_cast<int32_t>(size()));
    for (const CLoginUser& u : *this) {
        w.text(u.m_userName);
        w.text(CQNUtility::XorScramble(u.m_password, scrambleKey()));
        w.i32(u.m_uid);
        w.i32(u.m_savePassword);
    }
    return w.data();
}

bool CLoginUserArray::Deserialize(const QByteArray& data) {
    clear();
    platform::ArchiveReader r(data);
    double version = 0;
    if (!r.f64(version))
        return false;
    // Written as a negated range so that a NaN, which fails both comparisons, also lands here.
    if (!(version >= kOldestVersion && version <= kNewestVersion)) {
        m_version = CQNUtility::GetVersionNumber();
        return true;
    }
    m_version = version;
    int32_t count = 0;
    if (!r.i32(count))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        CLoginUser u;
        u.m_version = version;
        QString password;
        if (!r.text(u.m_userName) || !r.text(password) || !r.i32(u.m_uid))
            return false;
        // By example, version 20101022 is taken as plain, 20110101 is unscrambled but has no flag
        // to read, and 20120101 has both.
        u.m_password = version > kScrambledSince ? CQNUtility::XorScramble(password, scrambleKey()) : password;
        if (version > kSaveFlagSince && !r.i32(u.m_savePassword))
            return false;
        append(u);
    }
    return true;
}

int CLoginUserArray::LoadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ErrorBox()(QStringLiteral("An error occurred while reading %1.").arg(path));
        return 0;
    }
    if (!Deserialize(data)) {
        ErrorBox()(QStringLiteral("An unexpected file format was found in %1.").arg(path));
        return 0;
    }
    return 1;
}

int CLoginUserArray::SaveToFile(const QString& path) const {
    if (!platform::writeFileAtomically(path, Serialize(), 0600)) {
        ErrorBox()(QStringLiteral("An error occurred while writing %1.").arg(path));
        return 0;
    }
    return 1;
}

// The argument is both key and result: a match replaces it whole, and without one it stays as the
// caller filled it.
void CLoginUserArray::FindByName(CLoginUser& account) const {
    for (qsizetype i = size() - 1; i >= 0; --i) {
        if (at(i).m_userName == account.m_userName) {
            account = at(i);
            return;
        }
    }
}

// Remembering a in the list a, b gives b, a.
void CLoginUserArray::Remember(const CLoginUser& account) {
    for (qsizetype i = size() - 1; i >= 0; --i) {
        if (at(i).m_userName == account.m_userName) {
            removeAt(i);
            break;
        }
    }
    append(account);
}

void RememberAccount(const QString& path, const QString& userName, const QString& password, int32_t uid,
                     bool savePassword, std::function<void(bool ok)> keyringDone) {
    CLoginUserArray accounts;
    accounts.LoadFromFile(path);
    CLoginUser account;
    account.m_userName = userName;
    account.m_password = password;
    account.m_uid = uid;
    account.m_savePassword = savePassword ? 1 : 0;
    accounts.Remember(account);

    platform::Keyring& keys = platform::keyring();
    for (CLoginUser& u : accounts) {
        // With the flag set but an empty password neither branch runs, so the keyring is left
        // alone and keyringDone is not called.
        if (u.m_savePassword && !u.m_password.isEmpty()) {
            const bool isNew = &u == &accounts.last();
            keys.store(LoginPasswordKey(u.m_userName), u.m_password, [keyringDone, isNew](bool ok, const QString&) {
                if (isNew && keyringDone)
                    keyringDone(ok);
            });
        } else if (&u == &accounts.last() && !u.m_savePassword) {
            keys.remove(LoginPasswordKey(u.m_userName));
        }
        // Cleared only after the keyring was given it; Serialize then writes an empty field.
        u.m_password.clear();
    }
    accounts.SaveToFile(path);
}
