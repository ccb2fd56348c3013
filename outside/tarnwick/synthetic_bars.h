#pragma once

// The picture of the synthetic camera: eight colour bars that move one step to the left with
// every frame, and the frame's number in a black box at the bottom left, drawn without fonts so
// that it looks the same on every machine.

#include <QColor>
#include <QImage>
#include <array>

namespace tarnwick {

inline constexpr std::array<QRgb, 8> kBarColours = {0xffffffff, 0xffffff00, 0xff00ffff, 0xff00ff00,
                                                    0xffff00ff, 0xffff0000, 0xff0000ff, 0xff000000};

QImage SyntheticBars(int width, int height, long frameNumber);

} // namespace tarnwick
