/*
 * Decides where a received file is saved and what a link in the chat may open. Saving reduces the
 * offered name to its last part and finds a free path for it. Opening resolves the link to a
 * canonical path, admits it only inside the given folders, and shows runnable files in their
 * folder instead of starting them. The folders come from the settings plus those remembered while
 * the program runs, which a mutex guards.
 */
#include "chat/received_files.h"

#include "chat/chat_host.h"
#include "core/log_file.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/settings_store.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <mutex>

namespace ReceivedFiles {
namespace {

std::mutex g_chosenLock;
QStringList g_chosen;

void logRefusal(const QString& what, const QString& path, CLogFile* log) {
    const QString line = QStringLiteral("Refused to open %1 \"%2\" from a chat link").arg(what, path);
    if (log)
        log->Write(line, 2);
    qWarning().noquote() << line;
}

// Expects a path that is already canonical, and resolves the folder the same way so that symbolic
// links on either side compare equal. A folder that doesn't exist holds nothing. The added slash
// keeps "/d/recv2/a" from passing as inside "/d/recv".
bool within(const QString& canonical, const QString& folder) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty())
        return false;
    return canonical == base || canonical.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

} // namespace

// Backslashes are turned first, so "..\..\a.txt" gives "a.txt" on systems where a backslash is an
// ordinary character. A name ending in a slash gives an empty result, as do the two dot names, and
// DefaultTarget then returns no path.
QString PlainName(const QString& offeredName) {
    const QString plain = QFileInfo(QString(offeredName).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    return plain == QLatin1String(".") || plain == QLatin1String("..") ? QString() : plain;
}

QString DefaultTarget(const QString& folder, const QString& offeredName, const QString& resumePath, bool isFolder) {
    // A resumed folder must still be there; for a file it is the partial body, with ".imb" added,
    // that must exist, not the finished file.
    if (!resumePath.isEmpty() &&
        (isFolder ? QFileInfo(resumePath).isDir() : QFileInfo::exists(resumePath + QStringLiteral(".imb"))))
        return resumePath;
    const QString name = PlainName(offeredName);
    if (name.isEmpty() || folder.isEmpty())
        return {};
    // Also round the body and header a transfer left beside a name: a new file there would start
    // that body anew.
    const QString path = CQNUtility::WithSlash(folder) + name;
    // The number goes before the last dot. For "/d/a.txt" the split is 8 - 5 + 1 = 4, giving
    // "/d/a[1].txt". Folders and names whose only dot comes first, like ".profile", get it at the
    // end.
    const qsizetype dot = isFolder ? -1 : name.lastIndexOf(QLatin1Char('.'));
    const qsizetype split = dot > 0 ? path.size() - name.size() + dot : path.size();
    for (int n = 0; n < 100000; ++n) {
        const QString candidate =
            n == 0 ? path
                   : path.left(split) + QLatin1Char('[') + QString::number(n) + QLatin1Char(']') + path.mid(split);
        // exists() follows links and is false for a dangling one, so the link itself is tested
        // too.
        const auto taken = [](const QString& p) { return QFileInfo(p).exists() || QFileInfo(p).isSymLink(); };
        if (!taken(candidate) && !taken(candidate + QStringLiteral(".imb")) &&
            !taken(candidate + QStringLiteral(".imh")))
            return candidate;
    }
    return {};
}

QStringList SettingFolders(ChatHost& host, const SettingsStore& settings) {
    QStringList folders;
    // Both the stored and the live value count, so a file saved under either can still be opened.
    // Equal values are listed twice, which does no harm to a containment test.
    for (const QString& f : {settings.Stored().m_fileFolder, settings.Live().m_fileFolder})
        if (!f.isEmpty())
            folders << f;
    // With no chosen folder, received files go to the documents folder.
    if (folders.isEmpty() && !host.DocumentsFolder().isEmpty())
        folders << host.DocumentsFolder();
    if (!host.DataFolder().isEmpty())
        folders << host.DataFolder();
    return folders;
}

QStringList Folders(const QStringList& settingFolders) {
    QStringList folders = settingFolders;
    std::lock_guard<std::mutex> hold(g_chosenLock);
    for (const QString& f : g_chosen)
        if (!folders.contains(f))
            folders << f;
    return folders;
}

void RememberChosenFolder(const QString& folder) {
    if (folder.isEmpty())
        return;
    // Cleaning makes "/d/x/" and "/d/x" one entry, since the list is compared by exact text.
    const QString clean = QDir::cleanPath(folder);
    std::lock_guard<std::mutex> hold(g_chosenLock);
    if (!g_chosen.contains(clean))
        g_chosen << clean;
}

QString LocalPath(const QString& linkPath) {
    return QDir::cleanPath(QString(linkPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The canonical path is returned, so callers act on the very item that was checked. A symbolic
// link lying inside a folder but leading out of it is refused, and so is an item that doesn't
// exist.
QString ItemInside(const QString& linkPath, const QStringList& folders) {
    if (linkPath.isEmpty())
        return {};
    const QString canonical = QFileInfo(LocalPath(linkPath)).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    for (const QString& folder : folders)
        if (within(canonical, folder))
            return canonical;
    return {};
}

bool IsRunnable(const QFileInfo& info) {
    // What a desktop would start, or hand to an interpreter or a compatibility layer, on a click.
    static const QSet<QString> runnable{
        QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"),     QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"), QStringLiteral("py"),       QStringLiteral("pyw"),
        QStringLiteral("pl"),      QStringLiteral("rb"),  QStringLiteral("php"),      QStringLiteral("run"),
        QStringLiteral("bin"),     QStringLiteral("jar"), QStringLiteral("appimage"), QStringLiteral("exe"),
        QStringLiteral("msi"),     QStringLiteral("bat"), QStringLiteral("cmd"),      QStringLiteral("com"),
        QStringLiteral("scr"),     QStringLiteral("vbs"), QStringLiteral("js"),       QStringLiteral("ps1"),
        QStringLiteral("lnk"),     QStringLiteral("url"), QStringLiteral("command"),  QStringLiteral("tool")};
    // The file test comes first because directories normally carry the execute permission as well.
    // The suffix is what follows the last dot, in lower case, so "a.txt.SH" is runnable.
    return info.isFile() && (info.isExecutable() || runnable.contains(info.suffix().toLower()));
}

namespace {

// The item a link may reach, or empty with the refusal logged when it exists elsewhere.
QString admitted(const QString& linkPath, const QStringList& folders, CLogFile* log) {
    const QString path = ItemInside(linkPath, folders);
    // A link to something that no longer exists is dropped without a log line; only an existing
    // item outside the folders is reported.
    if (path.isEmpty() && !linkPath.isEmpty() && QFileInfo::exists(LocalPath(linkPath)))
        logRefusal(QStringLiteral("an item outside the receive folders"), linkPath, log);
    return path;
}

} // namespace

namespace {

// Shows the item selected, else opens the folder, else tells.
void showOrOpenFolder(const QString& path, const QString& folder, const Opener& open, const Shower& show,
                      const Teller& unshown) {
    // The fallback captures copies, so it stays valid if it is called after this function has
    // returned.
    show(path, [open, folder, path, unshown] {
        if (!open(folder) && unshown)
            unshown(path);
    });
}

} // namespace

void OpenFile(const QString& linkPath, const QStringList& folders, const Opener& open, const Shower& show,
              CLogFile* log, const Teller& unshown) {
    const QString path = admitted(linkPath, folders, log);
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // Tested on the resolved path, so a link named "a.txt" that leads to a script is judged as the
    // script.
    if (IsRunnable(info)) {
        logRefusal(QStringLiteral("a program, script or launcher (shown in its folder instead)"), path, log);
        showOrOpenFolder(path, info.absolutePath(), open, show, unshown);
        return;
    }
    open(path);
}

void OpenFolder(const QString& linkPath, const QStringList& folders, const Opener& open, const Shower& show,
                CLogFile* log, const Teller& unshown) {
    const QString path = admitted(linkPath, folders, log);
    if (path.isEmpty())
        return;
    // The fallback folder is the item itself when it is a directory, otherwise the one that
    // contains it.
    showOrOpenFolder(path, QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath(), open, show, unshown);
}

QString UnshownText(const QString& item) {
    return CQNUtility::GetLangString(QStringLiteral("MESSAGE_SHOW_FOLDER_FAILED"), QStringLiteral("Not found"))
        .replace(QStringLiteral("%s"), QDir::toNativeSeparators(item));
}

// Must run on the peer's text before our own links are added, since it would disable those as
// well.
QString NeutraliseOpenLinks(const QString& peerHtml) {
    // "&#46;" reads as "." wherever the page shows text or decodes an attribute, but no longer
    // matches the one literal form our own links are recognised by.
    static const QString bridge = QStringLiteral("external.");
    if (!peerHtml.contains(bridge, Qt::CaseInsensitive))
        return peerHtml;
    QString out;
    out.reserve(peerHtml.size() + 16);
    qsizetype from = 0;
    for (qsizetype at; (at = peerHtml.indexOf(bridge, from, Qt::CaseInsensitive)) >= 0; from = at + bridge.size())
        out += peerHtml.mid(from, at - from) + peerHtml.mid(at, bridge.size() - 1) + QStringLiteral("&#46;");
    out += peerHtml.mid(from);
    return out;
}

} // namespace ReceivedFiles
