#pragma once

// The WM_APP_EVENT codes a conversation window (one-to-one, group or discussion) takes beside those
// of its parts, which each part names: its editor (CChatWrite), its history panel (CHistory), the
// face picker (CFace::kPickCode), the transfer threads (transfer/file_transfer_threads.h,
// transfer/send_file.h) and the assistance panels (media/assist_ports.h).

#include <cstdint>

// The window closes, as its close box closes it.
inline constexpr uintptr_t CHAT_EVENT_CLOSE = 20021;
