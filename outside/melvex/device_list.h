#pragma once

// The audio devices of one direction as the terminal offers them: the system's default first,
// then the others, then the synthetic tone device when its environment variable is set. The
// list is read anew on every call (nothing is cached), so devices plugged in meanwhile and the
// environment variable are seen at once.

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QString>

namespace melvex {

struct DeviceEntry {
    QByteArray key;      // stable across listings; the synthetic device has its own
    QString name;        // what the user sees and what a name lookup compares with
    QAudioDevice device; // null for the synthetic device
    bool IsSynthetic() const { return device.isNull(); }
};

QList<DeviceEntry> ListDevices(int direction);

// Whether `direction` is one the terminal knows (capture or playback).
inline bool IsDirection(int direction) {
    return direction == 0 || direction == 1;
}

} // namespace melvex
