#pragma once

// Program-folder names, folder creation and unique file names; no state.

#include <QString>

class CPathHelper {
public:
    // Creates that one folder when nothing is at the path.
    static void CreateFolder(const QString& path);
    // The path itself when nothing exists there; otherwise "[n]" goes before the file name's
    // extension (a[1].txt, a[2].txt ...), or after the name when it has none, with the first n
    // (from counter, at least 1) that is free. The extension is the file name's last "." part,
    // never a dot of a folder; a leading dot (".profile") starts no extension.
    static QString MakeUniqueFileName(const QString& path, int counter = 0);
    static void GetModuleFolderAndTitle(QString& folder, QString& title);
    static QString GetModuleTitle();
    // Ends with "/".
    static QString GetModuleFolder();
    // A file named by the peer's cache settings reduced to its plain name, so that it stays inside
    // the cache folder ("../../x" and "/etc/x" become "x"); empty for "", "." and "..".
    static QString PlainCacheName(const QString& setting);
};
