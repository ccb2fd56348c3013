#pragma once

// Showing an item selected in the desktop's file manager, through its own interface on the session
// bus (org.freedesktop.FileManager1).

#include <QDBusConnection>
#include <QString>
#include <functional>

namespace platform {

// How long a file manager may take to answer (the bus's own default): one the bus starts on demand
// answers once it runs.
constexpr int kShowItemAnswerMs = 25000;

// Asks the file manager on the bus to show the item at `path` selected. The call goes out as a
// message of one list holding exactly the item's file:// address, so no character of a name can
// split it into more items. Nothing waits for the answer: `unshown` runs, once, when nothing took
// the call: at once without a bus, else from the calling thread's event loop when the answer is an
// error (no file manager on the bus and none it can start, one that refused, none within
// `answerMs`). The caller opens the folder itself there.
void showItemInFileManager(const QString& path, std::function<void()> unshown,
                           QDBusConnection bus = QDBusConnection::sessionBus(), int answerMs = kShowItemAnswerMs);

} // namespace platform
