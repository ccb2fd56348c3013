#pragma once

// What the suites of the real program share: where the built program lies, xdotool, and the
// fake servers' log.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace e2e {

// The program folder the suites drive: VANTREL_E2E_BIN when set (./test.sh points it at the
// Release build that ./run.sh makes), else the build's own, beside the test executables' folder.
inline QString binFolder() {
    const QString chosen = qEnvironmentVariable("VANTREL_E2E_BIN");
    if (!chosen.isEmpty())
        return chosen.endsWith(QLatin1Char('/')) ? chosen : chosen + QLatin1Char('/');
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
}

// Gives each character of the text missing from the X keymap a key of its own for the rest of the
// display's life (e2e_screen.cpp). xdotool types such a character by binding a spare key for the
// one press and unbinding it at once; a program busy on a loaded machine reads the keymap after
// the unbinding and types nothing for it.
void keepKeysFor(const QString& text);

// Runs xdotool with the arguments; its standard output. A search walks the display's windows, and
// one that a program destroys meanwhile ends it with an X error ("BadWindow") and no list at all:
// the search runs again then, a few times. Other commands run once (a click must not repeat).
inline QByteArray xdotool(const QStringList& args) {
    if (!args.isEmpty() && args.first() == QLatin1String("type"))
        keepKeysFor(args.last());
    const bool search = !args.isEmpty() && args.first() == QLatin1String("search");
    for (int attempt = 1;; ++attempt) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(20000);
        if (search && attempt < 10 && p.readAllStandardError().contains("X Error"))
            continue;
        return p.readAllStandardOutput().trimmed();
    }
}

inline QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace e2e
