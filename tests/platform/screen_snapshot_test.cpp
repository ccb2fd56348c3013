/*
 * Grabs the primary screen and checks that the picture has the logical size times the pixel ratio
 * and carries that ratio: 1280 by 800 at ratio 2 needs 2560 by 1600 pixels.
 */
#include "platform/screen_snapshot.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

TEST(ScreenSnapshot, PictureCoversThePrimaryScreenInItsPhysicalPixels) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QImage picture = platform::createScreenSnapshot()->GrabPrimaryScreen();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.deviceIndependentSize().toSize(), screen->geometry().size());
    EXPECT_EQ(picture.size(), screen->geometry().size() * screen->devicePixelRatio());
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
}
