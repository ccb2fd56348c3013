/*
 * Builds a fresh list for one direction from the devices Qt reports at that moment, putting the
 * system default in front and comparing ids so that it does not appear twice. An unknown direction
 * gives an empty list.
 */
#include "outside/melvex/device_list.h"

#include "outside/melvex/melvex.h"

#include <QMediaDevices>

namespace melvex {

namespace {
// Real devices' keys are their system ids, which never start with a blank.
const QByteArray kSyntheticKey = QByteArrayLiteral(" synthetic tone");
} // namespace

QList<DeviceEntry> ListDevices(int direction) {
    QList<DeviceEntry> out;
    if (!IsDirection(direction))
        return out;
    const bool capture = direction == kCapture;
    const QList<QAudioDevice> all = capture ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
    const QAudioDevice preferred = capture ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput();
    if (!preferred.isNull())
        out.append({preferred.id(), preferred.description(), preferred});
    for (const QAudioDevice& device : all)
        if (device.id() != preferred.id())
            out.append({device.id(), device.description(), device});
    // The null QAudioDevice is what makes IsSynthetic() true for this entry.
    if (qEnvironmentVariableIsSet(kSyntheticEnv))
        out.append({kSyntheticKey, QString::fromUtf16(kSyntheticDeviceName), QAudioDevice()});
    return out;
}

} // namespace melvex
