#include "platform/file_manager.h"

#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace platform {

bool showItemInFileManager(const QString& path, QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The address fully encoded: a file manager takes URIs, and a name's newline or non-ASCII
    // characters would otherwise reach it raw. The empty startup id: no launch feedback to end.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Sent without waiting: a file manager started on demand may take its time, and the window
    // that asked must not wait for it.
    return bus.send(call);
}

} // namespace platform
