#pragma once

// The accounts that signed in successfully on this computer, kept in "login.qn" in the archive
// form the Windows clients share. The file keeps its password field empty: a remembered password
// lives in the desktop keyring instead.

#include <QList>
#include <QString>
#include <functional>

class CLoginUser {
public:
    CLoginUser() = default;

    double m_version = 0.0; // the file's version, set while loading
    QString m_userName;
    QString m_password; // plain, in memory only
    int32_t m_uid = -1;
    int32_t m_savePassword = 0;
};

class CLoginUserArray : public QList<CLoginUser> {
public:
    CLoginUserArray();

    // 1 when read (also for a version outside the accepted range: then the list is empty), 0
    // when the file cannot be opened or is damaged; a damaged file shows the error box once and
    // keeps what was read before the damage.
    int LoadFromFile(const QString& path);
    // Written whole to a temporary file and renamed into place, readable by the owner only.
    int SaveToFile(const QString& path) const;

    void FindByName(CLoginUser& account) const;
    void Remember(const CLoginUser& account);

    QByteArray Serialize() const;
    // Reads the archive form; false at the first damaged field.
    bool Deserialize(const QByteArray& data);

    double m_version;

    // The box shown for a damaged or unwritable file; tests replace it.
    static std::function<void(const QString& message)>& ErrorBox();
};

// After an accepted login: remember the account as the newest in the file at path. With
// savePassword the password goes to the keyring (reported through keyringDone); the file never
// holds it. Passwords that older files held are moved to the keyring on the way.
void RememberAccount(const QString& path, const QString& userName, const QString& password, int32_t uid,
                     bool savePassword, std::function<void(bool ok)> keyringDone = {});
