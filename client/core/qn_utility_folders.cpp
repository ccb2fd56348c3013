/*
 * Works out where the client reads and writes its files, and does the copying, deleting, counting
 * and autostart work on them. Paths start at GetModulePath: its folder is tested for writing, and
 * the outcome sends data either there or to a private per-user folder created on demand. The
 * decision is not cached, so each query tests the folder again. Both overrides sit under
 * g_seamMutex and feed this same path, so they must be set before the first query if the answers
 * are to agree. The tree operations do not descend into symbolic links they meet below the
 * starting folder.
 */
#include "core/qn_utility_folders.h"

#include "platform/atomic_file.h"
#include "platform/autostart.h"
#include "platform/detached_process.h"
#include "platform/registry.h"
#include "platform/xdg_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace CQNUtility {
namespace {

std::mutex g_seamMutex;
QString g_modulePathOverride;
std::function<bool(const QString&)> g_writableCheck;

const QString kRunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("vantrelpro");
const QString kChooserKey = QStringLiteral("Software\\ZAV_PC\\vantrelPro");
const QString kChooserValue = QStringLiteral("LastFileFolder");

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

bool programFolderWritable(const QString& folder) {
    // The check is copied out and called without the lock: g_seamMutex is not recursive, and a
    // check that asks for GetModulePath would lock it a second time.
    std::function<bool(const QString&)> check;
    {
        std::lock_guard lock(g_seamMutex);
        check = g_writableCheck;
    }
    if (check)
        return check(folder);
    return ::access(nativePath(folder).constData(), W_OK) == 0;
}

bool redirected() {
    return !programFolderWritable(GetModuleFolder());
}

// The per-user folder of a read-only install, created level by level.
QString redirectedFolder() {
    const QString zav = platform::xdgDataHome() + QStringLiteral("/ZAV_PC");
    // mkpath makes missing parents, because CreateFolder makes a single level and fails without
    // them.
    QDir().mkpath(platform::xdgDataHome());
    CreateFolder(zav);
    // CreateFolder leaves the mode of an existing folder alone, so the mode is narrowed as a
    // separate step.
    MakePrivate(zav);
    const QString folder = zav + QLatin1Char('/') + GetModuleTitle();
    CreateFolder(folder);
    MakePrivate(folder);
    return WithSlash(folder);
}

bool copyFileReplacing(const QString& source, const QString& target) {
    // Copied beside the target first, so a failed copy never leaves a half-written target.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    struct stat st;
    // Only the nine permission bits carry over, so a 04755 source asks for 0755. When the mode
    // cannot be read, the copy is for this user alone.
    const mode_t mode = ::fstat(in.handle(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    platform::AtomicFile out(target, mode);
    if (!out.open())
        return false;
    std::vector<char> buffer(65536);
    for (;;) {
        const qint64 n = in.read(buffer.data(), qint64(buffer.size()));
        // Leaving before commit on a read error keeps a truncated copy from replacing the target.
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.write(buffer.data(), n))
            return false;
    }
    return out.commit();
}

} // namespace

QString GetModulePath() {
    {
        std::lock_guard lock(g_seamMutex);
        if (!g_modulePathOverride.isEmpty())
            return g_modulePathOverride;
    }
    // applicationFilePath needs the application object; before there is one, the kernel's link to
    // the running executable is resolved instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString GetModuleFolder() {
    return WithSlash(QFileInfo(GetModulePath()).absolutePath());
}

QString GetModuleTitle() {
    // Only the last suffix is dropped: tool.v2.bin gives tool.v2.
    return QFileInfo(GetModulePath()).completeBaseName();
}

QString GetDataFolder() {
    return redirected() ? redirectedFolder() : GetModuleFolder();
}

QString GetUserFilePath(const QString& name) {
    const QString programCopy = GetModuleFolder() + name;
    if (!redirected())
        return programCopy;
    const QString path = redirectedFolder() + name;
    // PathExists counts a file it cannot examine as present, so the copy is made only when the
    // place is known to be free. A failed copy is not reported: the path is returned either way,
    // and the caller may find no file there.
    if (!PathExists(path) && QFileInfo(programCopy).isFile())
        copyFileReplacing(programCopy, path);
    return path;
}

QString GetSettingIniPath() {
    const QString name = QStringLiteral("setting.ini");
    // With a writable program folder both candidates are the same path.
    const QString dataCopy = GetDataFolder() + name;
    return QFileInfo(dataCopy).isFile() ? dataCopy : GetModuleFolder() + name;
}

QString WithSlash(const QString& folder) {
    return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString GetDocumentsFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return WithSlash(documents) + QStringLiteral("ZAV_PC/");
}

QString GetFileChooserFolder() {
    const std::optional<QString> last =
        platform::Registry().readString(platform::RegistryRoot::CurrentUser, kChooserKey, kChooserValue);
    // A relative entry would be resolved against the current folder, so it is refused even if such
    // a folder exists.
    if (last && QFileInfo(*last).isAbsolute() && QFileInfo(*last).isDir())
        return *last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void RememberFileChooserFolder(const QString& chosenFile) {
    const QFileInfo chosen(chosenFile);
    if (chosen.isAbsolute())
        platform::Registry().writeString(platform::RegistryRoot::CurrentUser, kChooserKey, kChooserValue,
                                         chosen.absolutePath());
}

int PathExists(const QString& path) {
    if (path.isEmpty())
        return 0;
    struct stat st;
    // lstat makes a link count as existing even when its target is gone.
    if (::lstat(nativePath(path).constData(), &st) == 0)
        return 1;
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : 1;
}

void CreateFolder(const QString& path) {
    if (!PathExists(path))
        ::mkdir(nativePath(path).constData(), 0700);
}

int MakePrivate(const QString& path) {
    const QByteArray native = nativePath(path);
    struct stat st;
    // The link test has to come before chmod, which follows links and would change the mode of the
    // file behind one.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
        return 0;
    if ((st.st_mode & 077) == 0)
        return 1;
    // Clears the group and other bits and keeps the owner's: 0644 becomes 0600, 0755 becomes 0700.
    return ::chmod(native.constData(), st.st_mode & 07700) == 0 ? 1 : 0;
}

// A link or a missing path as the source gives 0, while links met inside a tree are skipped
// without counting as a failure. A folder's contents merge into the target: copying /a to /b turns
// /a/x.txt into /b/x.txt.
int CopyFiles(const QString& source, const QString& target) {
    const QFileInfo from(source);
    if (from.isSymLink() || !from.exists())
        return 0;
    if (from.isFile()) {
        const QString into = QFileInfo(target).isDir() ? WithSlash(target) + from.fileName() : target;
        return copyFileReplacing(source, into) ? 1 : 0;
    }
    if (!QDir().mkpath(target))
        return 0;
    bool ok = true;
    const QDir dir(source);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink())
            continue; // links could lead out of the tree being copied
        // The recursive call stands left of &&, so an earlier failure does not stop the remaining
        // entries from being copied.
        ok = CopyFiles(entry.filePath(), target + QLatin1Char('/') + entry.fileName()) && ok;
    }
    return ok ? 1 : 0;
}

void DeleteFolderFiles(const QString& folder) {
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // isDir follows links, so the isSymLink test is what keeps the files behind a linked
        // folder from being deleted.
        if (entry.isDir() && !entry.isSymLink())
            DeleteFolderFiles(entry.filePath());
        else
            ::unlink(nativePath(entry.filePath()).constData());
    }
}

void ListFilesRecursive(const QString& folder, int& count, int64_t& total) {
    // Walks by path rather than by changing the process's current folder, which other threads
    // rely on.
    const QDir dir(folder);
    if (!dir.exists())
        return;
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink()) {
            ListFilesRecursive(entry.filePath(), count, total);
        } else {
            // Counted before lstat, so a file that vanishes meanwhile still counts but adds no
            // bytes. For a link, the size added is that of the link itself.
            ++count;
            struct stat st;
            if (::lstat(nativePath(entry.filePath()).constData(), &st) == 0)
                total += static_cast<int64_t>(st.st_size);
        }
    }
}

QString GetAutoStartEntryPath() {
    return platform::autostartEntryPath(kRunValue);
}

void SetAutoStart(bool on) {
    platform::Registry registry;
    if (on) {
        const QString program = GetModulePath();
        registry.writeString(platform::RegistryRoot::LocalMachine, kRunKey, kRunValue, program);
        platform::writeAutostartEntry(kRunValue, QStringLiteral("vantrelPro"), program);
    } else {
        registry.deleteValue(platform::RegistryRoot::LocalMachine, kRunKey, kRunValue);
        platform::removeAutostartEntry(kRunValue);
    }
}

void IsAutoStart() {
    platform::Registry registry;
    const auto stored = registry.readString(platform::RegistryRoot::LocalMachine, kRunKey, kRunValue);
    // With no stored value autostart is off and stays off. A differing path, as after the program
    // was moved, is replaced in the registry and the desktop entry together.
    if (stored && *stored != GetModulePath())
        SetAutoStart(true);
}

bool StartProgramAgain() {
    // Started with none of our descriptors: a copy of the browser engine's socket would keep this
    // instance's engine processes alive for as long as the new one runs.
    return platform::startDetachedProgram({GetModulePath(), {}, {}, std::nullopt}).has_value();
}

void SetModulePathOverride(const QString& programPath) {
    std::lock_guard lock(g_seamMutex);
    g_modulePathOverride = programPath;
}

void SetFolderWritableCheck(std::function<bool(const QString& folder)> check) {
    std::lock_guard lock(g_seamMutex);
    g_writableCheck = std::move(check);
}

} // namespace CQNUtility
