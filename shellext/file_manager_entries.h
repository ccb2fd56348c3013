#pragma once

// The extension's entries in the file managers' context menus: a KDE service menu, a Nemo
// action, a Nautilus script and a Thunar custom action, each running the launcher beside the
// library with the chosen files. Written for one user or for the system; removing them touches
// nothing but ours.

#include "platform/com.h"

#include <QString>

namespace shellext {

struct FileManagerPlaces {
    QString kdeServiceMenus; // <data>/kio/servicemenus
    QString nemoActions;     // <data>/nemo/actions
    QString nautilusScripts; // <data>/nautilus/scripts; Nautilus has no system-wide scripts
    QString thunarActions;   // <config>/Thunar/uca.xml
    QString iconFolder;      // <data>/icons for a user, <data>/pixmaps for the system
    // KDE runs a service menu from a user's folder only when the file is executable.
    bool executableServiceMenu = false;

    // The user's XDG data and config folders.
    static FileManagerPlaces ForUser();
    // The first folders of XDG_DATA_DIRS and XDG_CONFIG_DIRS (/usr/share and /etc/xdg).
    static FileManagerPlaces ForSystem();
};

// The names of our entries.
inline constexpr char kEntryName[] = "vantrelext-upload";

// Writes every entry for the launcher in programFolder; E_ACCESSDENIED, before anything is
// written, when any of the places cannot be written.
platform::com::HRESULT RegisterFileManagerEntries(const FileManagerPlaces& places, const QString& programFolder);
// Removes our entries (and only ours); S_OK when none is left.
platform::com::HRESULT UnregisterFileManagerEntries(const FileManagerPlaces& places);

// One argument of a desktop entry's Exec line, quoted and escaped so that file managers split
// the line back into the same argument (before the file's own string escaping).
QString DesktopExecArgument(const QString& argument);
// One argument as a POSIX shell (and GLib's argument parser) reads it back.
QString ShellQuote(const QString& argument);

} // namespace shellext
