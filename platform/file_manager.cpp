#include "platform/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

namespace platform {

void showItemInFileManager(const QString& path, std::function<void()> unshown, QDBusConnection bus, int answerMs) {
    if (!bus.isConnected()) {
        if (unshown)
            unshown();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The address fully encoded: a file manager takes URIs, and a name's newline or non-ASCII
    // characters would otherwise reach it raw. The empty startup id: no launch feedback to end.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Watched, not awaited: a file manager started on demand may take its time, and the window
    // that asked must not wait for it. A message merely sent would count as shown even where no
    // file manager is there to take it; the bus answers that case at once with an error.
    const QDBusPendingCall pending = bus.asyncCall(call, answerMs);
    // Answered already: refused before it left (the connection went), or a quick answer.
    if (pending.isFinished()) {
        if (pending.isError() && unshown)
            unshown();
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [unshown = std::move(unshown)](QDBusPendingCallWatcher* answered) {
                         if (answered->isError() && unshown)
                             unshown();
                         answered->deleteLater();
                     });
}

} // namespace platform
