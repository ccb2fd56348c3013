/*
 * Turns a theme number into what windows paint behind their contents: one plain colour for a
 * colour theme, a tiled picture for an image theme. InitTheme or ApplyTheme sets the number and
 * the image flag and hands the number to the CThemeImages record, which builds the picture path
 * and has the cached picture dropped. The picture is read when a paint method first asks for it.
 * Without one, painting falls back to the default colour.
 */
#include "skin/theme_images.h"

#include "core/log_file.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_folders.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QWidget>

namespace {

// Indexed by theme - 9, so theme 9 is the first entry and theme 32 the last. Red is the lowest
// byte: 0x8F5637, theme 29, is red 55, green 86, blue 143.
constexpr uint32_t kThemeColours[24] = {
    0x30A9D5, 0x62AEBA, 0x37BB78, 0xB4A164, 0xC679AC, 0x9568E7, 0x8F6AFC, 0xA69CA9,
    0x2085FF, 0x16A8B4, 0x78AA34, 0xDB9D77, 0xAA7C75, 0x9C6299, 0x5A64B1, 0x958987,
    0x0182EF, 0x1CBBA1, 0x4B9A33, 0xC47A5E, 0x8F5637, 0x8C4D7F, 0x4447DF, 0x849786,
};

uint32_t toColorRef(const QColor& c) {
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

} // namespace

uint32_t ThemeColorRef(int theme) {
    if (theme < 9 || theme > 32)
        return 0x8F5637;
    return kThemeColours[theme - 9];
}

QColor ThemeColor(int theme) {
    return CQNUtility::FromColorRef(ThemeColorRef(theme));
}

bool IsImageThemeNumber(int theme) {
    return theme < 9 || theme > 32;
}

// ThemeState holds a record, so this runs while ThemeState::Instance() is still building its
// static object. It must not call SetTheme, which would enter Instance() again.
CThemeImages::CThemeImages() {
    const QPalette palette = QApplication::palette();
    m_firstFrameColour = toColorRef(palette.color(QPalette::Light));
    m_secondFrameColour = toColorRef(palette.color(QPalette::Mid));
}

// A colour theme's number is outside 1..8 and so selects picture 1 here; ThemeState keeps the real
// number.
void CThemeImages::SetTheme(int n) {
    if (n < 1 || n > 8)
        n = 1;
    m_themeNumber = n;
    m_builtInImage = 0;
    m_texts[0] = QStringLiteral("%1theme/%2/dlg_CenterMid.jpg").arg(ThemeState::Instance().ProgramFolder()).arg(n);
    m_value1 = 0;
    m_value2 = 0xFFFFFF;
    m_value3 = 0;
    m_buttonColour = 0x44B175;
    m_firstFrameColour = 0x369D64;
    m_secondFrameColour = 0x53C795;
    m_lineColour = 0x7EC196;
    m_value4 = 1;
    m_panelColour = 0xD1E8D8;
    m_value5 = 0;
    ThemeState::Instance().ReloadThemeImage();
}

ThemeState& ThemeState::Instance() {
    static ThemeState state;
    return state;
}

QString ThemeState::ProgramFolder() const {
    if (!m_programFolder.isEmpty())
        return m_programFolder.endsWith(QLatin1Char('/')) ? m_programFolder : m_programFolder + QLatin1Char('/');
    return CQNUtility::GetModuleFolder();
}

void ThemeState::ReloadThemeImage() {
    m_themeImage = QImage();
    m_themeImageRead = false;
}

const QImage* ThemeState::ThemeImage() const {
    if (!m_themeImageRead) {
        // Set before reading, so a failed load is logged once per reload and not tried again at
        // each paint.
        m_themeImageRead = true;
        ReadThemeImage();
    }
    return m_themeImage.isNull() ? nullptr : &m_themeImage;
}

void ThemeState::ReadThemeImage() const {
    bool ok;
    if (m_images.BuiltInImage())
        ok = CQNUtility::LoadImageResource(m_images.BuiltInImageId(), QStringLiteral("PNG"), m_themeImage) != 0;
    else
        ok = CQNUtility::LoadImageFile(m_images.BackgroundPath(), m_themeImage) != 0;
    if (!ok) {
        // Windows then paint the default colour theme instead of an unpainted background.
        const QString what = m_images.BuiltInImage() ? QStringLiteral("resource %1").arg(m_images.BuiltInImageId())
                                                     : m_images.BackgroundPath();
        CLogFile().Write(QStringLiteral("Theme picture %1 could not be loaded; painting the default colour.").arg(what),
                         3);
        m_themeImage = QImage();
    }
}

// A stored 1 equals the initial m_themeNumber; ApplyTheme would skip SetTheme for it and leave the
// record on its built-in picture.
void ThemeState::InitTheme(int theme) {
    m_imageTheme = IsImageThemeNumber(theme);
    m_themeNumber = theme;
    m_images.SetTheme(theme);
}

void ThemeState::ApplyTheme(int theme) {
    m_imageTheme = IsImageThemeNumber(theme);
    if (theme != m_themeNumber) {
        m_themeNumber = theme;
        m_images.SetTheme(theme);
    }
    for (QWidget* w : QApplication::allWidgets())
        w->update();
}

void ThemeState::PaintBackground(QPainter& painter, const QRect& rect) const {
    const QImage* image = m_imageTheme ? ThemeImage() : nullptr;
    if (!image) {
        painter.fillRect(rect, ThemeColor(m_imageTheme ? 0 : m_themeNumber));
        return;
    }
    for (int y = rect.top(); y < rect.top() + rect.height(); y += image->height())
        for (int x = rect.left(); x < rect.left() + rect.width(); x += image->width())
            painter.drawImage(QPoint(x, y), *image);
}

void ThemeState::PaintBackgroundPart(QPainter& painter, const QRect& childRect) const {
    const QImage* image = m_imageTheme ? ThemeImage() : nullptr;
    const QRect target(0, 0, childRect.width(), childRect.height());
    if (!image) {
        painter.fillRect(target, ThemeColor(m_imageTheme ? 0 : m_themeNumber));
        return;
    }
    // The picture is tiled from the window's corner, so a child further out than one picture
    // sees the tile that lies under it, not the picture's own (missing) pixels.
    const int w = image->width(), h = image->height();
    // The second modulo handles negative positions, whose remainder is negative in C++: with size
    // 200, 250 gives 200 and -30 gives -200.
    const auto tileStart = [](int at, int size) { return at - (at % size + size) % size; };
    painter.save();
    // Set before the translation, in the child's coordinates, and intersected with an existing
    // clip so that painting stays inside it.
    painter.setClipRect(target, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // Window coordinates from here on: for a child at (250, 40) the window's pixel (250, 40) lands
    // on the painter's (0, 0).
    painter.translate(-childRect.topLeft());
    for (int y = tileStart(childRect.top(), h); y <= childRect.bottom(); y += h)
        for (int x = tileStart(childRect.left(), w); x <= childRect.right(); x += w)
            painter.drawImage(QPoint(x, y), *image);
    painter.restore();
}
