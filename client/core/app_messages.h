#pragma once

// The numbers of the program's own window messages, delivered with platform::postMessage and
// platform::sendMessage. Other numbers join this list as the windows that handle them are built.

#include <cstdint>

// A worker thread is asked to clean up and end.
inline constexpr uint32_t WM_THREAD_STOP = 1025;
// A datagram is waiting on a socket; wParam 0, lParam 0. The receiver reads it.
inline constexpr uint32_t WM_SOCKET_DATA = 1026;
// The paging thread's download is complete (to the session window).
inline constexpr uint32_t WM_THREAD_START = 1027;
// The user picked another language; every window re-labels itself.
inline constexpr uint32_t WM_LANGUAGE_CHANGED = 1335;
// Events of the threads and windows to the main window: wParam an event code, lParam a value.
inline constexpr uint32_t WM_APP_EVENT = 20040;
