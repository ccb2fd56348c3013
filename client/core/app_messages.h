#pragma once

// The numbers of the program's own window messages, delivered with platform::postMessage and
// platform::sendMessage. Other numbers join this list as the windows that handle them are built.

#include <cstdint>

// A worker thread is asked to clean up and end.
inline constexpr uint32_t WM_THREAD_STOP = 1025;
// A datagram is waiting on a socket; wParam 0, lParam 0. The receiver reads it.
inline constexpr uint32_t WM_SOCKET_DATA = 1026;
// The paging thread's download is complete (to the session window). The paging thread takes its
// start request with it too. WM_CACHE_FETCH_PHOTO shares the number: it goes only to a cache
// thread, which takes no other 1027.
inline constexpr uint32_t WM_THREAD_START = 1027;
// The user picked another language; a window that gets it re-labels itself. The session window
// passes it on to the open chat and group windows.
inline constexpr uint32_t WM_LANGUAGE_CHANGED = 1335;
// Events of the threads and windows to the main window: wParam an event code, lParam a value.
inline constexpr uint32_t WM_APP_EVENT = 20040;

// Requests to an avatar and user-card cache thread (wParam the user id) and its notices to the
// window that asked (both parameters 0). The requests' numbers are the cache thread's alone; a
// window that asks gets only the notices.
inline constexpr uint32_t WM_CACHE_FETCH_PHOTO = 1027;
inline constexpr uint32_t WM_CACHE_FETCH_CARD = 1028;
inline constexpr uint32_t WM_AVATAR_READY = 20041;
inline constexpr uint32_t WM_CARD_READY = 1028;

// Command to the main window (with WM_COMMAND): sign in to the messaging server again.
inline constexpr uintptr_t ID_RECONNECT_IM = 11900;

// Messages the session window handles.
inline constexpr uint32_t WM_SESSION_ORG_READY = 1326;
inline constexpr uint32_t WM_SESSION_USER_STATE = 1327;
inline constexpr uint32_t WM_SESSION_RELOGIN = 1328;
inline constexpr uint32_t WM_SESSION_SHAKE = 1330;
// An incoming file offer: the message carries a CFileOffer by value (platform::makePayload).
inline constexpr uint32_t WM_SESSION_FILE_OFFER = 1332;
inline constexpr uint32_t WM_SESSION_SAVE_GROUPS = 1336;

// Event codes posted to the main window with WM_APP_EVENT (wParam).
inline constexpr uintptr_t NOTIFY_LOGIN_RESULT = 20013;
inline constexpr uintptr_t NOTIFY_STATE_CHANGED = 20026;

// To the history writer's thread: a write to queue (a HistoryWriteJob), and the commit of what
// was queued before it (both parameters 0).
inline constexpr uint32_t WM_HISTORY_WRITE = 1360;
inline constexpr uint32_t WM_HISTORY_COMMIT = 1361;
