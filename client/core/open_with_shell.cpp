#include "core/open_with_shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

void OpenFileWithShell(const QString& path, QObject* context, std::function<void()> failed) {
    const bool hasContext = context != nullptr;
    auto fail = [guard = QPointer<QObject>(context), hasContext, failed = std::move(failed)] {
        if (failed && (!hasContext || guard))
            failed();
    };
    // Only xdg-open tells, by its exit code, whether a viewer took the file: the desktop services
    // report success as soon as some opener started, viewer or not.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            fail();
        return;
    }
    // Owned by the application: an opener that waits for its viewer ends with the program at the
    // latest, and the viewer stays.
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, [process, fail](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        // A crash exit is the program ending it on its own way out: nothing to tell then.
        if (status == QProcess::NormalExit && code != 0)
            fail();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        fail();
    });
    process->start(opener, {path});
}
