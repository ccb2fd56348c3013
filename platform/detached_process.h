#pragma once

// Starting a program that outlives this process (a new instance of the client, the updater) with
// none of this process's descriptors but the standard three. A descriptor inherited by the new
// program keeps whatever listens at its other end waiting: the browser engine's helper processes
// end only when the last copy of their socket closes, so an instance started with a copy of it
// would keep the old instance's helpers alive until it ends itself.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

struct DetachedProgram {
    QString program;
    QStringList arguments;
    // Empty: this process's working folder.
    QString workingFolder;
    // Unset: this process's environment.
    std::optional<QProcessEnvironment> environment;
};

// Starts the program in a session of its own, as a child of no process of ours, with the signal
// mask cleared and every descriptor above 2 closed. Its process id, or nothing when it could not
// be started (no such program, a working folder that cannot be entered); the reason then goes to
// `error` when given.
std::optional<qint64> startDetachedProgram(const DetachedProgram& launch, QString* error = nullptr);

} // namespace platform
