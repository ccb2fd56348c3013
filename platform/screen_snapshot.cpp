/*
 * Grabs the primary screen through Qt and returns it as Format_RGB32, or as a null image when
 * there is no screen or the grab fails.
 */
#include "platform/screen_snapshot.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace platform {

namespace {

class QtScreenSnapshot : public ScreenSnapshot {
public:
    QImage GrabPrimaryScreen() override {
        // Wayland compositors answer a grab with an empty or black picture; call it unavailable.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return {};
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        const QImage image = screen->grabWindow(0).toImage();
        if (image.isNull())
            return {};
        QImage result = image.convertToFormat(QImage::Format_RGB32);
        // With a ratio of 1.5, an image 2880 pixels wide is 1920 wide in logical units.
        result.setDevicePixelRatio(image.devicePixelRatio());
        return result;
    }
};

} // namespace

std::unique_ptr<ScreenSnapshot> createScreenSnapshot() {
    return std::make_unique<QtScreenSnapshot>();
}

} // namespace platform
