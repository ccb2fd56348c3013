#pragma once

// The desktop's wallpaper: which picture it shows, and setting a new one. On GNOME-style
// desktops this is the org.gnome.desktop.background settings schema, reached through the
// gsettings tool with an argument list (no shell). Where that schema is missing the wallpaper
// is unavailable: nothing is read and nothing is set.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform {

class Wallpaper {
public:
    virtual ~Wallpaper() = default;
    // Whether this desktop's wallpaper can be read and set here.
    virtual bool Available() = 0;
    // The local file the desktop shows; empty when unavailable, unset or not a local file.
    virtual QString CurrentPicture() = 0;
    // Makes the local file the wallpaper; false when unavailable or refused.
    virtual bool SetPicture(const QString& path) = 0;
};

// One run of a program: its exit code (negative when it did not start or did not end in time)
// and its standard output.
struct ProgramResult {
    int exitCode = -1;
    QByteArray output;
};
using ProgramRunner = std::function<ProgramResult(const QString& program, const QStringList& arguments)>;

// Runs the program directly with the arguments, waiting a bounded time for it to end.
ProgramResult runProgram(const QString& program, const QStringList& arguments);

// The GNOME background settings through `runner` (runProgram when empty).
std::unique_ptr<Wallpaper> createGSettingsWallpaper(ProgramRunner runner = {});
// This desktop's wallpaper.
std::unique_ptr<Wallpaper> createWallpaper();

// A text as a GVariant string literal, as gsettings reads values: quoted, with ' and \ escaped.
QString gvariantQuote(const QString& text);
// The string inside a GVariant string literal as gsettings prints it; empty when `printed` is not
// one.
QString gvariantUnquote(const QByteArray& printed);

} // namespace platform
