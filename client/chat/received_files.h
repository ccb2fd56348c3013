#pragma once

// What the open links of received files may open. A link's path comes from a page, and the
// history holds what peers sent: a path only counts when its real place lies inside one of the
// folders received files go to, and a program, script or launcher there is shown in its folder,
// never started. Peers' texts lose the form of our open links before they are stored or shown.

#include <QString>
#include <QStringList>
#include <functional>

class ChatHost;
class CLogFile;
class SettingsStore;
class QFileInfo;

namespace ReceivedFiles {

// Hands the path to the desktop's opener; false when no opener program could take it at all.
using Opener = std::function<bool(const QString& path)>;
// Shows an item selected in the file manager; runs `unshown` (at once or later, on this thread)
// when nothing showed it.
using Shower = std::function<void(const QString& path, std::function<void()> unshown)>;
// Tells the person that nothing could show the item at that path, neither selected nor its folder.
using Teller = std::function<void(const QString& item)>;

// The folders the settings save received files in: the chosen receive folder of the stored and
// of the live settings (or the host's documents folder when none is chosen), and the host's data
// folder.
QStringList SettingFolders(ChatHost& host, const SettingsStore& settings);
// Those folders and every folder the user picked in a save dialog during this run.
QStringList Folders(const QStringList& settingFolders);
// A folder the user picked for a received file counts as a receive folder from then on.
void RememberChosenFolder(const QString& folder);

// A link's path as the blocks write it (Windows separators, doubled in scripts) as a local path.
QString LocalPath(const QString& linkPath);
// The canonical path of the existing item the link names when it lies inside one of the folders
// (itself a folder or below one); empty otherwise.
QString ItemInside(const QString& linkPath, const QStringList& folders);
// A file the desktop would run rather than show: a program, a script or a launcher.
bool IsRunnable(const QFileInfo& info);

// "Open file": a document is opened with its default handler, a runnable one only shown; a
// path outside the folders is refused. Every refusal is a warning of the program, and a line of
// the log when one is given.
void OpenFile(const QString& linkPath, const QStringList& folders, const Opener& open, const Shower& show,
              CLogFile* log, const Teller& unshown = {});
// "Open the folder it is in": the item is shown selected, else its folder opened, else, with no
// program that opens a folder, the person is told where the item lies (`unshown`). The fallbacks
// may come after these return: they hold copies of `open`, `unshown` and the path, nothing else.
void OpenFolder(const QString& linkPath, const QStringList& folders, const Opener& open, const Shower& show,
                CLogFile* log, const Teller& unshown = {});
// The offered name a peer or the server gave as a plain file name: only its last part counts, so
// that "../x" or an absolute path still lands inside the folder; empty for "." and "..".
QString PlainName(const QString& offeredName);
// Where a direct offer is saved without asking: where an earlier transfer of the same file from the
// same peer left what arrived (`resumePath`, when its body or folder is still there), since receiving
// there continues it; else the plain offered name in `folder`, made unique against what lies there.
// Empty when the name is no plain name.
QString DefaultTarget(const QString& folder, const QString& offeredName, const QString& resumePath, bool isFolder);

// What a Teller says of the item.
QString UnshownText(const QString& item);

// A peer's HTML with every call into the page's bridge ("external.") made inert text, so that
// nothing a peer sent can take the form of our own open links. It reads the same on the page.
QString NeutraliseOpenLinks(const QString& peerHtml);

} // namespace ReceivedFiles
