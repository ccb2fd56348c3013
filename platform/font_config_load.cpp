#include "platform/font_config_load.h"

#include <QtGlobal>
#include <chrono>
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

bool fontConfigLoadRunning() {
    return fontConfigLoad().valid() &&
           fontConfigLoad().wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void setEnvironmentVariable(const char* name, const QByteArray& value) {
    waitForFontConfig();
    qputenv(name, value);
}

} // namespace platform
