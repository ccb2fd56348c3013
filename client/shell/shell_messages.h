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
