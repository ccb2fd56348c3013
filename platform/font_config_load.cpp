#include "platform/font_config_load.h"

#include <fontconfig/fontconfig.h>
#include <future>

namespace platform {
namespace {

// A future of std::async waits for its thread when destroyed, also at exit.
std::future<void>& fontConfigLoad() {
    static std::future<void> load;
    return load;
}

} // namespace

void startFontConfigLoad() {
    if (!fontConfigLoad().valid())
        fontConfigLoad() = std::async(std::launch::async, [] { FcInit(); });
}

void waitForFontConfig() {
    if (fontConfigLoad().valid())
        fontConfigLoad().wait();
}

} // namespace platform
