#pragma once

// What the suites of the real program share beyond the desktop helpers: a
// copy of the program folder as it is installed and the environment the program runs with.

#include "e2e_desktop.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace e2e {

// The program and what lies beside it, copied into `prog` (made when missing); false when the
// program is not there afterwards.
inline bool copyProgramFolder(const QString& prog) {
    QDir().mkpath(prog);
    QProcess copy;
    copy.start(QStringLiteral("cp"),
               {QStringLiteral("-r"), binFolder() + QStringLiteral("vantrelPro"),
                binFolder() + QStringLiteral("libvantrel_browser.so"), binFolder() + QStringLiteral("libvantrel_audio.so"),
                binFolder() + QStringLiteral("libsonvera.so"),
                binFolder() + QStringLiteral("libvantrel_platform.so"), binFolder() + QStringLiteral("VantrelExt.so"),
                binFolder() + QStringLiteral("VantrelExtLauncher"), binFolder() + QStringLiteral("Language"),
                binFolder() + QStringLiteral("theme"), binFolder() + QStringLiteral("setting.ini"),
                binFolder() + QStringLiteral("msg.wav"), binFolder() + QStringLiteral("login_process.swf"),
                binFolder() + QString::fromUtf8("手工备份恢复说明.txt"), prog});
    return copy.waitForFinished(60000) && QFile::exists(prog + QStringLiteral("vantrelPro"));
}

// The process running exactly this file (not a replaced copy), other than `other`; 0 when none does.
inline qint64 runningFrom(const QString& exe, qint64 other = 0) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == other)
            continue;
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == exe)
            return pid;
    }
    return 0;
}

// What the program runs with: X11, and a home of its own below `work`.
inline QProcessEnvironment programEnvironment(const QString& work) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/home/config"));
    return env;
}

// A desktop opener (xdg-open) in `bin` that finds no viewer, as on a desktop without one, and
// notes what it is asked to open, a line each, in `log`; the PATH that finds it first, or empty
// when it could not be written.
inline QString recordingOpenerPath(const QString& bin, const QString& log) {
    QFile opener(bin + QStringLiteral("xdg-open"));
    if (!QDir().mkpath(bin) || !opener.open(QIODevice::WriteOnly))
        return {};
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.toUtf8() + "'\nexit 3\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bin + QLatin1Char(':') + QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
}

} // namespace e2e
