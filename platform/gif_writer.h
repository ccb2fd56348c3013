#pragma once

#include <QImage>

class QIODevice;

namespace platform {

// Qt reads GIF but cannot write it; this writes one still frame through giflib. Colours are
// reduced to a 256-entry table; pixels less than half opaque become the transparent colour.
bool writeGif(const QImage& image, QIODevice* device);

} // namespace platform
