#include "platform/font_config_load.h"

#include <gtest/gtest.h>

namespace {

// The start sets variables for the browser engine while the font configuration may still load on
// its thread; setenv could free the variables' array under that thread's reads (a crash before
// the login window, now and then).
TEST(FontConfigLoad, AChangeToTheEnvironmentWaitsForTheLoad) {
    platform::startFontConfigLoad();
    platform::setEnvironmentVariable("VANTREL_FONT_LOAD_TEST", "first");
    EXPECT_FALSE(platform::fontConfigLoadRunning());
    EXPECT_EQ(qgetenv("VANTREL_FONT_LOAD_TEST"), "first");
}

} // namespace
