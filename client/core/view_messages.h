#pragma once

// Messages the browser views and the search box send to the main window and their hosts.

#include <cstdint>

// To the main window: open a user (wParam kOpenUserFromSearch, lParam the uid).
inline constexpr uint32_t WM_OPEN_USER = 2225;
inline constexpr uintptr_t kOpenUserFromSearch = 1024;
// To the main window, sent with no arguments: empty and hide the search box.
inline constexpr uint32_t WM_HIDE_SEARCH = 20065;
// To a view's parent when a document completed. WM_WEBPAGE_RESIZE shares the number: that one
// goes to a view's grandparent, and no window is both to one view (the navigation window holds
// its view inside a panel).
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
// To the main window: a share-toolbar command (wParam one of the TOPMENU_ codes below).
inline constexpr uint32_t WM_TOPMENU_CMD = 20067;
// The share toolbar's commands: the offered text as a message, an e-mail, a diary entry, a task,
// or shared as the user edited it (the edited text a QString payload).
inline constexpr uintptr_t TOPMENU_SHARE_MESSAGE = 20068;
inline constexpr uintptr_t TOPMENU_SHARE_EMAIL = 20069;
inline constexpr uintptr_t TOPMENU_SHARE_DIARY = 20070;
inline constexpr uintptr_t TOPMENU_SHARE_TASK = 20071;
inline constexpr uintptr_t TOPMENU_SHARE_EDITED = 20072;

// Messages only the main window takes.
// Posted by the page's "NOTES" command: wParam the kind, the text an owned QString payload (the
// page's call has returned long before the handler runs).
inline constexpr uint32_t WM_NOTE_FETCH = 20064;
inline constexpr uint32_t WM_RESTORE_STATUS = 20038;
inline constexpr uint32_t WM_TRAY_NOTIFY = 1034;
inline constexpr uint32_t WM_UPLOAD_DONE = 32888;

// Messages the pages' OA_SMS and OA_MSG commands send or post to the main window and to the
// window around a view.
namespace oamsg {
inline constexpr uint32_t kCommand = 273;           // with a command id as wParam
inline constexpr uint32_t kClose = 16;              // the window closes
inline constexpr uint32_t kPageMessage = 20034;     // a page message record as payload, lParam the id
inline constexpr uint32_t kPageSmsReminder = 20035; // the main window shows the message reminder
inline constexpr uint32_t kPageCaption = 20037;     // the signature text changed
inline constexpr uint32_t kRestoreStatus = 20038;   // apply the stored status
inline constexpr uint32_t kPageMessage2 = 20039;    // a page-sent message record, lParam the id
inline constexpr uint32_t kNoteFetch = 20064;       // wParam the kind, the note text as payload
inline constexpr uint32_t kWebPageResize = 2024;    // wParam width, lParam height
inline constexpr uint32_t kWebPageTitle = 1338;     // the title as payload
inline constexpr uintptr_t kToggleMaximised = 11200;
inline constexpr uintptr_t kOpenNotificationCentre = 13709;
} // namespace oamsg
