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
// What the last run left of an incoming transfer: the message carries a ReceiveLeftover by value.
inline constexpr uint32_t WM_SESSION_FILE_LEFTOVER = 1337;
// A send whose window is gone was confirmed by its receiver after all: the message carries the
// transfer's item (a FileItemRef).
inline constexpr uint32_t WM_SESSION_SEND_CONFIRMED = 1325;
// A received text's row was committed (or failed): the message carries a CMessage::TextKept.
inline constexpr uint32_t WM_SESSION_TEXT_KEPT = 1324;
// A group, discussion or offline-file notice was committed (or failed): the message carries a
// CMessage::NoticeKept.
inline constexpr uint32_t WM_SESSION_NOTICE_KEPT = 1323;
// A page message of a chat not open was committed (or failed): the message carries a
// CMessage::PageKept.
inline constexpr uint32_t WM_SESSION_PAGE_KEPT = 1322;

// Event codes posted to the main window with WM_APP_EVENT (wParam; lParam as said); the main
// window ignores every other code. The chat windows take codes of their own from the same range
// (20002..20009, 20012, 20018..20021, 20029, 20030) and the transfer codes, named beside their
// senders (chat/conversation_events.h lists where). The pages' senders (script bridge, web views)
// post fixed codes only: no number comes from a page.
// A one-to-one chat window sent something to its peer (lParam the window): the peer becomes the
// most recent contact. The voice-message panel posts it too (lParam the panel), which changes nothing.
inline constexpr uintptr_t NOTIFY_CONTACT_ACTIVITY = 20010;
// The OA page named its signed-in user (page command "NAME"): the main view opens.
inline constexpr uintptr_t NOTIFY_OA_SIGNED_IN = 20011;
// The messaging login's result 1..5 (lParam).
inline constexpr uintptr_t NOTIFY_LOGIN_RESULT = 20013;
// The skin pop-up took a skin (lParam the pop-up).
inline constexpr uintptr_t NOTIFY_SKIN_CHOSEN = 20015;
// The floating window's buttons: the notification centre, the newest waiting conversation.
inline constexpr uintptr_t NOTIFY_OPEN_NOTIFICATIONS = 20016;
inline constexpr uintptr_t NOTIFY_OPEN_NEXT_MESSAGE = 20017;
// The suspend tip's close button (lParam the tip).
inline constexpr uintptr_t NOTIFY_SUSPEND_TIP_CLOSE = 20022;
// A signature or the directory's states changed (lParam a user id or 0).
inline constexpr uintptr_t NOTIFY_STATE_CHANGED = 20026;
// A group or discussion window closed (lParam the window).
inline constexpr uintptr_t NOTIFY_GROUP_CHAT_CLOSED = 20027;
// A web-page window closed (lParam the window).
inline constexpr uintptr_t NOTIFY_WEB_PAGE_CLOSED = 20028;
// The OA page's sign-in failed (page command "LOGIN_FAILED"): the user signs in again.
inline constexpr uintptr_t NOTIFY_OA_LOGIN_FAILED = 20031;
// Page commands that open a conversation. Chat and discussion are sent with a PageMessageRecord
// {id, name} as payload; the group's id is lParam.
inline constexpr uintptr_t NOTIFY_OPEN_CHAT = 20032;
inline constexpr uintptr_t NOTIFY_OPEN_GROUP = 20033;
inline constexpr uintptr_t NOTIFY_OPEN_DISCUSSION = 20046;
// A chat window's e-mail button (lParam the window).
inline constexpr uintptr_t NOTIFY_SEND_EMAIL = 20036;
// A web page created a discussion (sent; lParam its id).
inline constexpr uintptr_t NOTIFY_DISCUSSION_CREATED = 20044;
// The OA page's "USE_CC" setting; the main window does nothing with it.
inline constexpr uintptr_t NOTIFY_USE_CC = 20047;
// The OA page's "GBT_NEW" setting: the meeting button shows.
inline constexpr uintptr_t NOTIFY_MEETING_ENABLED = 20048;
// A reminder pop-up was clicked (lParam the pop-up, by its kind), closed, or all were hidden (lParam 0).
inline constexpr uintptr_t NOTIFY_POPUP_NOTIFICATIONS = 20051;
inline constexpr uintptr_t NOTIFY_POPUP_REMINDER = 20052;
inline constexpr uintptr_t NOTIFY_POPUP_DISCUSSION = 20053;
inline constexpr uintptr_t NOTIFY_POPUP_NOTICE = 20054;
inline constexpr uintptr_t NOTIFY_POPUP_GROUP = 20055;
inline constexpr uintptr_t NOTIFY_POPUP_CHAT = 20056;
inline constexpr uintptr_t NOTIFY_POPUP_CLOSE = 20057;
inline constexpr uintptr_t NOTIFY_POPUPS_HIDE_ALL = 20058;
// A desktop note closed or was saved (lParam the note); a note asked for a new one.
inline constexpr uintptr_t NOTIFY_NOTE_CLOSED = 20059;
inline constexpr uintptr_t NOTIFY_NEW_NOTE = 20060;

// To the history writer's thread: a write to queue (a HistoryWriteJob), and the commit of what
// was queued before it (both parameters 0).
inline constexpr uint32_t WM_HISTORY_WRITE = 1360;
inline constexpr uint32_t WM_HISTORY_COMMIT = 1361;
