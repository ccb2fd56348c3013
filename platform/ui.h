#pragma once

// Dialog controls addressed by the numeric ids the windows were designed with, and the command
// message that buttons, menus and the tray send to their owner window.

#include <QWidget>
#include <cstdint>

namespace platform {

// wParam carries the command id, as menus and buttons send it.
constexpr uint32_t WM_COMMAND = 0x0111;

// Stores the control's id on it so DlgItem finds it again.
void SetDlgItemId(QWidget* control, int id);
int DlgItemId(const QWidget* control); // -1 without an id
// The descendant of parent with that id, or null.
QWidget* DlgItem(const QWidget* parent, int id);
// Puts `widget` where the placeholder control `id` of `dialog` is: same parent, rectangle and id;
// the placeholder is hidden. False when the dialog has no such control.
bool TakeDlgItemPlace(QWidget* widget, QWidget* dialog, int id);

} // namespace platform
