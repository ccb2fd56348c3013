#include "core/setup_data.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_scramble.h"
#include "core/qn_utility_version.h"
#include "platform/archive.h"
#include "platform/atomic_file.h"
#include "platform/keyring.h"

#include <QFile>
#include <QtDebug>
#include <atomic>
#include <type_traits>

QString LoginPasswordKey(const QString& userName) {
    return QStringLiteral("login/") + userName;
}

static_assert(std::is_same_v<int, int32_t>, "settings ints are stored as 32-bit values");

namespace {

// Windows clients wrote this as the received-files folder before a real default existed.
const QString kDriveRoot = QStringLiteral("C:\\");

// A settings file is a few hundred bytes; anything past this is not ours to read into memory.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

QStringList defaultQuickReplies() {
    return {QStringLiteral(u"恩，好的"), QStringLiteral(u"好的")};
}

// What happened to one field while loading.
enum class Outcome { Read, Absent, Failed, Stored };

// The one list of fields below runs with either of these: the writer ignores the version gates
// (every save writes every field), the reader reads a field only when its gate is open.
class StoreIo {
public:
    explicit StoreIo(platform::ArchiveWriter& ar) : m_ar(ar) {}
    template <class T> Outcome always(const T& v) { return put(v); }
    template <class T> Outcome since(double, const T& v) { return put(v); }
    template <class T> Outcome after(double, const T& v) { return put(v); }
    bool ok() const { return true; }
    static constexpr bool kLoading = false;

private:
    Outcome put(int v) {
        m_ar.i32(v);
        return Outcome::Stored;
    }
    Outcome put(const QString& v) {
        m_ar.text(v);
        return Outcome::Stored;
    }
    Outcome put(const CSetupData::Rect& v) {
        m_ar.i32(v.left);
        m_ar.i32(v.top);
        m_ar.i32(v.right);
        m_ar.i32(v.bottom);
        return Outcome::Stored;
    }
    Outcome put(const CSetupData::Point& v) {
        m_ar.i32(v.x);
        m_ar.i32(v.y);
        return Outcome::Stored;
    }
    Outcome put(const QStringList& v) {
        m_ar.u32(static_cast<uint32_t>(v.size()));
        for (const QString& s : v)
            m_ar.text(s);
        return Outcome::Stored;
    }
    // The id list is obsolete: always an empty list.
    Outcome put(const QList<uint32_t>&) {
        m_ar.u32(0);
        return Outcome::Stored;
    }

    platform::ArchiveWriter& m_ar;
};

class LoadIo {
public:
    LoadIo(platform::ArchiveReader& ar, double version) : m_ar(ar), m_version(version) {}
    template <class T> Outcome always(T& v) { return field(true, v); }
    template <class T> Outcome since(double date, T& v) { return field(m_version >= date, v); }
    template <class T> Outcome after(double date, T& v) { return field(m_version > date, v); }
    bool ok() const { return m_ok; }
    static constexpr bool kLoading = true;
    // The file was written before the pages it may have cached changed.
    bool urlCacheStale = false;

private:
    // A field is assigned only when read whole, so a damaged one keeps its previous value.
    template <class T> Outcome field(bool present, T& v) {
        if (!m_ok)
            return Outcome::Failed;
        if (!present)
            return Outcome::Absent;
        T value{};
        if (!get(value)) {
            m_ok = false;
            return Outcome::Failed;
        }
        v = std::move(value);
        return Outcome::Read;
    }
    bool get(int& v) { return m_ar.i32(v); }
    bool get(QString& v) { return m_ar.text(v); }
    bool get(CSetupData::Rect& v) {
        return m_ar.i32(v.left) && m_ar.i32(v.top) && m_ar.i32(v.right) && m_ar.i32(v.bottom);
    }
    bool get(CSetupData::Point& v) { return m_ar.i32(v.x) && m_ar.i32(v.y); }
    bool get(QStringList& v) {
        uint32_t count = 0;
        if (!m_ar.u32(count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            QString s;
            if (!m_ar.text(s))
                return false;
            v.append(s);
        }
        return true;
    }
    // The values are skipped; the list keeps as many zeros. Sized only after the values proved to
    // be there, so a damaged count cannot ask for gigabytes.
    bool get(QList<uint32_t>& v) {
        uint32_t count = 0;
        if (!m_ar.u32(count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t skipped = 0;
            if (!m_ar.u32(skipped))
                return false;
        }
        v = QList<uint32_t>(static_cast<qsizetype>(count), 0u);
        return true;
    }

    platform::ArchiveReader& m_ar;
    double m_version;
    bool m_ok = true;
};

// The stored order. Dates are the versions that introduced each field; after() is a strict gate,
// since() a non-strict one.
template <class Io> void exchange(Io& io, CSetupData& s) {
    if constexpr (Io::kLoading) {
        QString password;
        io.always(s.m_userName);
        if (io.always(password) == Outcome::Read)
            s.m_password = CQNUtility::XorScramble(password, CQNUtility::GetScrambleKey());
    } else {
        io.always(s.m_userName);
        io.always(QString()); // the password lives in the keyring
    }
    io.always(s.m_oaServer);
    io.always(s.m_autoLogin);
    io.always(s.m_autoStart);
    if (io.always(s.m_reservedMode) == Outcome::Read && s.m_reservedMode > 2)
        s.m_reservedMode = 0;
    io.always(s.m_pageLog);
    io.always(s.m_imServer);
    io.always(s.m_mainRect);
    io.always(s.m_floatPos);
    io.always(s.m_serverPort);
    io.always(s.m_clientPortBase);
    io.always(s.m_fontItalic);
    io.always(s.m_fontUnderline);
    io.always(s.m_fontBold);
    io.always(s.m_fontName);
    io.always(s.m_fontSize);
    io.always(s.m_fontColor);
    // "C:\" names no folder here; it stands for the documents folder, as a stored "C:\" always did.
    const Outcome folder = io.since(20081203, s.m_fileFolder);
    if constexpr (Io::kLoading) {
        if (folder == Outcome::Absent || (folder == Outcome::Read && s.m_fileFolder == kDriveRoot))
            s.m_fileFolder = CQNUtility::GetDocumentsFolder();
    }
    if (io.since(20081205, s.m_quickReplies) == Outcome::Absent)
        s.m_quickReplies = defaultQuickReplies();
    io.after(20081208, s.m_sendKey);
    io.after(20081208, s.m_hotKeyCustom);
    io.after(20081208, s.m_hotKeyChar);
    io.after(20081218, s.m_idList);
    io.after(20081218, s.m_serviceMode);
    if (io.after(20090601, s.m_theme) == Outcome::Absent) {
        s.m_theme = 0;
        s.m_serverPort = CSetupData::kDefaultServerPort;
    }
    if (io.after(20090908, s.m_captureKeyCustom) == Outcome::Absent)
        s.m_captureKeyCustom = 0;
    if (io.after(20090908, s.m_captureKeyChar) == Outcome::Absent)
        s.m_captureKeyChar = QStringLiteral("A");
    if (io.after(20100801, s.m_showSidebar) == Outcome::Absent)
        s.m_showSidebar = 1;
    if (io.after(20100806, s.m_autoLoginArmed) == Outcome::Absent)
        s.m_autoLoginArmed = 1;
    io.after(20100901, s.m_chatWidth);
    io.after(20100901, s.m_chatHeight);
    io.after(20100901, s.m_showWeather);
    io.after(20100906, s.m_historyFolder);
    io.since(20110601, s.m_oaServerBackup);
    io.since(20110601, s.m_imServerBackup);
    io.since(20110601, s.m_useBackup);
    io.since(20110601, s.m_asyncUserList);
    io.since(20110716, s.m_reservedFlag);
    if constexpr (Io::kLoading) {
        // Pages cached by older clients do not work with the current OA pages.
        if (io.ok() && s.m_version < 20110830)
            io.urlCacheStale = true;
    }
    io.since(20110907, s.m_closeAction);
    io.after(20110908, s.m_groupWidth);
    io.after(20110908, s.m_groupHeight);
    io.after(20110916, s.m_awayMinutes);
    io.after(20110916, s.m_autoReplyText);
    io.after(20110916, s.m_replyWhenAway);
    io.after(20110916, s.m_replyWhenBusy);
    io.after(20110929, s.m_muteSounds);
    io.after(20111017, s.m_hotKeyEnabled);
    io.after(20111017, s.m_captureKeyEnabled);
    io.after(20111201, s.m_autoReceiveFiles);
    io.after(20111201, s.m_memoryAlert);
    io.after(20111201, s.m_maxPhysicalMB);
    io.after(20111201, s.m_maxVirtualMB);
    io.after(20111211, s.m_themePicture);
    io.after(20111211, s.m_chatCacheMode);
    io.after(20121010, s.m_reminderAvatar);
    io.after(20121010, s.m_trayIconSet);
    io.after(20130316, s.m_homePortal);
    io.after(20130316, s.m_newsNotices);
    // Files from before the save-password flag kept every password they held.
    if (io.after(20130917, s.m_rememberPassword) == Outcome::Absent && !s.m_password.isEmpty())
        s.m_rememberPassword = 1;
    io.after(20130917, s.m_reminderStyle);
    io.after(20131127, s.m_trayClickClears);
}

} // namespace

CSetupData::CSetupData()
    : m_version(CQNUtility::GetVersionNumber()), m_fontName(QStringLiteral(u"宋体")),
      m_fileFolder(CQNUtility::GetDocumentsFolder()), m_quickReplies(defaultQuickReplies()),
      m_hotKeyChar(QStringLiteral("X")), m_captureKeyChar(QStringLiteral("A")),
      m_autoReplyText(QStringLiteral(u"您好，我现在有事不在，一会再和您联系。")) {}

QString CSetupData::QuickReplyText(const QString& stored) {
    const QStringList defaults = defaultQuickReplies();
    if (stored == defaults.value(0))
        return CQNUtility::GetLangString(QStringLiteral("QUICK_REPLY_DEFAULT1"), stored);
    if (stored == defaults.value(1))
        return CQNUtility::GetLangString(QStringLiteral("QUICK_REPLY_DEFAULT2"), stored);
    return stored;
}

void CSetupData::LeaveDefaultFileFolderToLoader() {
    if (m_fileFolder == CQNUtility::GetDocumentsFolder())
        m_fileFolder = kDriveRoot;
}

std::function<void(const QString&)>& CSetupData::KeyringFailureNotice() {
    static std::function<void(const QString&)> notice = [](const QString& error) {
        qWarning("settings: the password could not be kept in the keyring: %s", qUtf8Printable(error));
    };
    return notice;
}

void CSetupData::Serialize(platform::ArchiveWriter& ar) const {
    ar.f64(m_version);
    StoreIo io(ar);
    CSetupData record(*this); // the field list is shared with loading, which writes into the record
    exchange(io, record);
}

bool CSetupData::Serialize(platform::ArchiveReader& ar) {
    double version = 0;
    if (!ar.f64(version))
        return false;
    m_version = version;
    LoadIo io(ar, version);
    exchange(io, *this);
    m_own.urlCacheStale = io.urlCacheStale;
    return io.ok();
}

int CSetupData::Load(const QString& path) {
    bool ok = false;
    m_own.damageOffset = -1;
    m_own.urlCacheStale = false;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const bool tooLarge = file.size() > kMaxFileSize;
        const QByteArray data = tooLarge ? file.read(kMaxFileSize) : file.readAll();
        const bool whole = !tooLarge && file.error() == QFileDevice::NoError;
        file.close();
        platform::ArchiveReader ar(data);
        ok = Serialize(ar) && whole;
        if (!ok)
            m_own.damageOffset = ar.position();
    }
    m_serviceMode = 0;
    RestoreServerAddress();
    RestorePasswordFromKeyring();
    return ok ? 1 : 0;
}

int CSetupData::Save(const QString& path) {
    m_version = CQNUtility::GetVersionNumber();
    platform::ArchiveWriter ar;
    Serialize(ar);
    SyncKeyring();

    // Written beside the old file and renamed over it: a failed write leaves the old file whole.
    QString error;
    if (!platform::writeFileAtomically(path, ar.data(), 0600, &error)) {
        qWarning("settings: could not write %s: %s", qUtf8Printable(path), qUtf8Printable(error));
        return 0;
    }
    return 1;
}

void CSetupData::SyncKeyring() const {
    if (m_userName.isEmpty())
        return;
    platform::Keyring& keys = platform::keyring();
    const QString key = LoginPasswordKey(m_userName);
    // Signing in by itself needs the password as much as remembering it does.
    if (!m_rememberPassword && !m_autoLogin) {
        keys.remove(key);
    } else if (!m_password.isEmpty()) {
        keys.store(key, m_password, [](bool ok, const QString& error) {
            static std::atomic<bool> told{false};
            if (!ok && !told.exchange(true)) {
                if (const auto& notice = KeyringFailureNotice())
                    notice(error);
            }
        });
    }
    // Remembered but not known yet (the keyring has not answered Load): the entry stays as it is.
}

void CSetupData::RestorePasswordFromKeyring() {
    if ((!m_rememberPassword && !m_autoLogin) || !m_password.isEmpty() || m_userName.isEmpty())
        return;
    std::weak_ptr<char> alive = m_own.token;
    const QString user = m_userName;
    platform::keyring().read(LoginPasswordKey(user),
                             [this, alive, user](std::optional<QString> secret, const QString&) {
                                 if (alive.expired() || !secret || secret->isEmpty())
                                     return;
                                 // The user may have typed another account or a password meanwhile: those win.
                                 if (m_userName != user || !m_password.isEmpty())
                                     return;
                                 m_password = *secret;
                                 if (m_own.passwordRestored)
                                     m_own.passwordRestored();
                             });
}

QString CSetupData::GetOAServerUrl() const {
    QString url = m_useBackup ? m_oaServerBackup : m_oaServer;
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString CSetupData::GetIMServerHost() const {
    return m_useBackup ? m_imServerBackup : m_imServer;
}

void CSetupData::RestoreServerAddress() {
    m_curServerPort = m_serverPort;
    m_curServerHost = GetIMServerHost();
}
