#pragma once

// The web-page windows the opener makes while this lives: made by `maker`, as the program's start
// installs its own; none again at the end, whatever way the test leaves.

#include "core/qn_utility_web_page.h"

#include <functional>
#include <utility>

namespace testsupport {

class WebPageWindows {
public:
    explicit WebPageWindows(std::function<IWebPageWindow*()> maker) {
        CQNUtility::SetWebPageWindowFactory(std::move(maker));
    }
    ~WebPageWindows() { CQNUtility::SetWebPageWindowFactory(nullptr); }
    WebPageWindows(const WebPageWindows&) = delete;
    WebPageWindows& operator=(const WebPageWindows&) = delete;
};

} // namespace testsupport
