#pragma once

#include <QRect>

// The updater's dialog templates in pixels for their font (宋体 9: 6 x 12 base units).
inline QRect DialogRect(int x, int y, int w, int h) {
    return QRect(x * 3 / 2, y * 3 / 2, w * 3 / 2, h * 3 / 2);
}
