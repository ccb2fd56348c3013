#pragma once

// Messages the browser views and the search box send to the main window and their hosts.

#include <cstdint>

// To the main window: open a user (wParam kOpenUserFromSearch, lParam the uid).
inline constexpr uint32_t WM_OPEN_USER = 2225;
inline constexpr uintptr_t kOpenUserFromSearch = 1024;
// To the main window, sent with no arguments: empty and hide the search box.
inline constexpr uint32_t WM_HIDE_SEARCH = 20065;
// To a view's parent when a document completed.
inline constexpr uint32_t WM_VIEW_DOCUMENT_COMPLETE = 2024;
// To a view's grandparent with the page title (a QString payload).
inline constexpr uint32_t WM_VIEW_TITLE = 1338;

// The navigation web window's own messages (the page view posts most of them to its grandparent).
// wParam width, lParam height: the page area's new size.
inline constexpr uint32_t WM_WEBPAGE_RESIZE = 2024;
// The page's title (a QString payload).
inline constexpr uint32_t WM_WEBPAGE_TITLE = 1338;
// A text to offer on the share toolbar (a QString payload).
inline constexpr uint32_t WM_WEBPAGE_SHARE = 1348;
// The page was clicked: the share toolbar hides.
inline constexpr uint32_t WM_WEBPAGE_CLICKED = 1349;
// Close the window, as its close box does.
inline constexpr uint32_t WM_CLOSE = 0x0010;
// To the main window: a share-toolbar command (wParam 20068..20072; 20072 carries the edited text
// as a QString payload).
inline constexpr uint32_t WM_TOPMENU_CMD = 20067;

// Messages only the main window takes.
// Posted by the page's "NOTES" command: wParam the kind, the text an owned QString payload (the
// page's call has returned long before the handler runs).
inline constexpr uint32_t WM_NOTE_FETCH = 20064;
inline constexpr uint32_t WM_RESTORE_STATUS = 20038;
inline constexpr uint32_t WM_TRAY_NOTIFY = 1034;
inline constexpr uint32_t WM_UPLOAD_DONE = 32888;
