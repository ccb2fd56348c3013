#pragma once

// The context a test's browser views are made with: pages of `server` (none when empty) get the
// script bridge, and the views' log lines go to the console only.

#include "webview/view_context.h"

#include <QString>

namespace testsupport {

inline ViewContext ViewServer(const QString& server = {}) {
    return ViewContext({}, OaServerSource::Fixed(server));
}

} // namespace testsupport
