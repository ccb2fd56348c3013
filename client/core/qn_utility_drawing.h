#pragma once

// Drawing and image helpers shared by the owner-drawn windows. They paint with the painter the
// caller passes and keep no state. Resources are addressed by numeric id and type name, served
// from the Qt resource system as ":/<type>/<id>.<ext>" (":/png/459.png", ":/bmp/131.bmp").

#include <QByteArray>
#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

class QWidget;

namespace CQNUtility {

// Colours are kept as 0x00BBGGRR values where the windows' tables give them so.
QColor FromColorRef(uint32_t colorRef, int alpha = 255);

// Registers the client's compiled-in resources; safe to call any number of times.
void EnsureResources();

// The resource path of an id and type ("PNG", "BMP", "ICON", "CURSOR", "HTML"); empty when no
// such resource exists.
QString ResourcePath(int id, const QString& type);

// Images and files.
// A picture file as QImage(path) reads it (with autoTransform, turned as its data says); a PNG or
// BMP file under its own name loads no image plug-in. Null when it cannot be read.
QImage ReadImageFile(const QString& path, bool autoTransform = false);
// The same, its embedded colour profile dropped and never turned: 1 when it was read.
int LoadImageFile(const QString& path, QImage& image);
int LoadImageResource(int id, const QString& type, QImage& image);
// Decodes PNG resources now, each held only until the next LoadImageResource of it takes it:
// the start decodes what the login window first paints while it waits for the update check,
// instead of after its window is on the screen.
void PreparePngResources(const std::vector<int>& ids);
// Lets go of the prepared pictures nothing took (the window drew another picture, or was never
// painted).
void DropPreparedResources();
// The size a picture resource states in its header, without decoding it (empty when there is
// none or it cannot be read).
QSize ImageResourceSize(int id, const QString& type);
QIcon LoadIconResource(int id);
QCursor LoadCursorResource(int id);
int FindImageEncoder(const QString& mimeType, QByteArray* format = nullptr);
int GetEncoderClsid(const QString& mimeType, QByteArray& format);
// Return 1 only when the file was actually written.
int SaveBitmapAsPng(const QImage& bitmap, const QString& fileName);
int SaveBitmapAsJpeg(const QImage& bitmap, const QString& fileName);

// The 40-byte description written in front of a .bmp file's pixels, and its palette.
struct BitmapInfo {
    uint32_t headerSize = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colorsUsed = 0;
    uint32_t colorsImportant = 0;
    std::vector<uint32_t> palette; // colorsUsed entries, 0x00RRGGBB
};

int CreateBitmapInfo(const QImage& bitmap, BitmapInfo& info);
int WriteBitmapFile(const QString& path, const BitmapInfo& info, const QImage& bitmap);
QSize GetBitmapSize(const QImage& bitmap);
int CreateThumbnail(const QString& sourcePath, const QString& targetType, QString& targetPath, int width, int height);

// Drawing.
void DrawImage(QPainter& painter, const QRect& rect, const QImage* image);
void DrawBitmap(const QImage& bitmap, QPainter& painter, int x, int y);
// Text with its top-left cell corner at (x, y), as the window system writes text.
void DrawTextTransparent(QPainter& painter, int x, int y, const QString& text, const QFont* font, const QColor& colour);
void DrawSectionTitle(QPainter& painter, const QFont& font, int x, int y, const QString& text, const QColor& colour,
                      int width);
// flags are Qt alignment and text flags (Qt::AlignVCenter | Qt::TextSingleLine ...).
void DrawTextWithShadow(QPainter& painter, const QString& text, const QRect& rect, int dx, int dy,
                        const QColor& shadowColour, const QColor& textColour, int flags);
void DrawGlowFrame(QPainter& painter, const QRect& rect, const QColor& colour, int alpha, bool fill, int cornerCut);
void DrawGradientButton(QPainter& painter, const QRect& rect, const QColor& colour, int unused, bool face, bool plain);
// The widget's client rectangle with the flagged corners cut by an L of five pixels.
QRegion BuildRoundedRegion(const QSize& clientSize, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);
int BuildRoundedRegion(const QWidget* window, QRegion& region, bool topLeft, bool topRight, bool bottomLeft,
                       bool bottomRight);
void SetRoundedWindowRegion(QWidget* window, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);

// A GDI-style font: height in pixels of the character cell, weight 100..900, face name.
QFont MakeFont(int height, int weight, const QString& face = QStringLiteral("宋体"));
// Puts the face MakeFont serves Chinese in behind the application's default font. Without it, the
// Chinese text of a window that names no face falls back, outside a Chinese locale, to the first
// CJK face the desktop lists, whose forms are the Japanese ones, and a second face of the font
// file is loaded beside the one the named faces use. Called once, before the first window.
void UseChineseFallbackFace();

} // namespace CQNUtility
