#pragma once

// The client's own message boxes, in its skinned look (never the system's box).

#include <QString>

class QWidget;

namespace CQNUtility {

// OK/Cancel box with the text; type 0 shows one centred line, any other type wraps. 1 when the
// user chose OK, else 0.
int ShowMessageBox(const QString& text, QWidget* parent = nullptr, int type = 0);

// The same box as a notice that holds nothing: not modal, so every other window takes input
// while it is up, and it returns at once; the box goes when answered or closed.
void ShowNoticeBox(const QString& text, QWidget* parent = nullptr, int type = 0);

} // namespace CQNUtility
