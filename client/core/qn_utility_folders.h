#pragma once

// Where the client keeps its files, and the few file-system operations several subsystems share.
//
// Program folder: the executable's folder, with a trailing "/". It holds the read-only assets
// (Language/, theme/, msg.wav). Data folder: the program folder when it is writable, otherwise
// $XDG_DATA_HOME/ZAV_PC/<program file title>/ (an installed, read-only program). Everything the
// client writes goes to the data folder. Paths stay in the file system's own encoding (UTF-8);
// they are never converted to a code page.

#include <QString>
#include <cstdint>
#include <functional>

namespace CQNUtility {

// The program folder, ending with "/".
QString GetModuleFolder();
// The running program's full path.
QString GetModulePath();
// The executable's file name without folder and extension ("vantrelPro").
QString GetModuleTitle();

// The data folder, ending with "/"; creates the per-user folders when the program folder is
// read-only. Any thread.
QString GetDataFolder();
// The path of a per-user file (settings file, login.qn, org.zip, org.xml). With a read-only
// program folder the file lives in the data folder and, when it is not there yet, the program
// folder's copy is copied in first (never overwriting).
QString GetUserFilePath(const QString& name);
// The program folder's "setting.ini" (language choice): the data folder's copy when one exists,
// else the program folder's. Writes go to GetUserFilePath("setting.ini").
QString GetSettingIniPath();
// The default folder for received files: Documents/ZAV_PC/ (not created here).
QString GetDocumentsFolder();
// Where a chooser of files or folders (to send, or to export to) opens: the folder of the files
// last chosen in one when it still exists, else the user's documents folder, else the home folder;
// never the program folder.
QString GetFileChooserFolder();
// Remembers the folder of a chosen file (or the folder above a chosen folder) for the next
// chooser, for this user across runs.
void RememberFileChooserFolder(const QString& chosenFile);
// The folder with one "/" at its end; an empty folder stays empty.
QString WithSlash(const QString& folder);

// 0 only when nothing is found at the path (missing file or missing folder on the way); any
// other failure, such as a folder without access rights, counts as existing.
int PathExists(const QString& path);
// Creates that one folder (no parents) when nothing exists at the path, readable by this user
// only: what the client keeps (history, logs, settings) is nobody else's to read.
void CreateFolder(const QString& path);
// Takes group and other access away from a file or folder this user owns (a link is left
// alone), for what older versions created readable by everyone. 1 when it is private now.
int MakePrivate(const QString& path);
// Copies a file, or a folder tree, to the target; files already there are replaced. 1 on success.
int CopyFiles(const QString& source, const QString& target);
// Deletes every file below the folder, descending into sub-folders; the folders stay. Symbolic
// links are removed as links, never followed.
void DeleteFolderFiles(const QString& folder);
// Adds the number of files below the folder to count and their sizes to total (neither is reset).
// Sub-folders are descended into; symbolic links count as files and are not followed.
void ListFilesRecursive(const QString& folder, int& count, int64_t& total);

// Autostart at log-in: the "vantrelpro" value under the Run key of the registry plus the desktop's
// autostart entry ~/.config/autostart/vantrelpro.desktop, so that it works on Linux.
void SetAutoStart(bool on);
// When the autostart value exists but names another program path, rewrites it (and the entry).
void IsAutoStart();
// The XDG autostart entry's path.
QString GetAutoStartEntryPath();

// Starts a new instance of the program, without arguments; whether it started. The instance
// that restarts calls it last, once its own run is over.
bool StartProgramAgain();

// Seams for tests and for unusual installs: the program's path (empty: the running executable)
// and the check that decides whether the program folder is writable (null: access(2) W_OK).
// A test running as root needs the check, since root may write into a folder of mode 0555.
void SetModulePathOverride(const QString& programPath);
void SetFolderWritableCheck(std::function<bool(const QString& folder)> check);

} // namespace CQNUtility
