#pragma once

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "support/eval_js.h"

namespace testsupport {

// What the chat window's display shows, as the page holds it.
inline QString chatDisplayHtml(CChat* chat) {
    return evalJs(chat->Display()->View()->WebView(), QStringLiteral("document.getElementById('DISPLAY').innerHTML"))
        .toString();
}

} // namespace testsupport
