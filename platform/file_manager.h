#pragma once

// Showing an item selected in the desktop's file manager, through its own interface on the session
// bus (org.freedesktop.FileManager1).

#include <QDBusConnection>
#include <QString>

namespace platform {

// Asks the file manager on the bus to show the item at `path` selected. The call goes out as a
// message of one list holding exactly the item's file:// address, so no character of a name can
// split it into more items; its answer is not awaited. False when the bus cannot be reached (the
// caller then opens the folder itself).
bool showItemInFileManager(const QString& path, QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace platform
