/*
 * Keeps one process-wide host pointer, null until set and never deleted here.
 */
#include "chat/chat_host.h"

namespace {
ChatHost* g_chatHost = nullptr;
}

void SetChatHost(ChatHost* host) {
    g_chatHost = host;
}

ChatHost* GetChatHost() {
    return g_chatHost;
}
