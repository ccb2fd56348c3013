#pragma once

// Program-wide theme: numbers 1 to 8 (and any number outside 9 to 32) are image themes whose
// background is a picture tiled at its natural size; 9 to 32 are plain colour themes.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <array>
#include <cstdint>

// Table colour of a theme number as 0x00BBGGRR; numbers outside 9 to 32 give theme 29's.
uint32_t ThemeColorRef(int theme);
QColor ThemeColor(int theme);
bool IsImageThemeNumber(int theme);

class CThemeImages {
public:
    CThemeImages();

    // Keeps n in 1..8, builds the background path and the fixed colours, then has the theme
    // state reload the theme picture.
    void SetTheme(int n);

    int ThemeNumber() const { return m_themeNumber; }
    bool BuiltInImage() const { return m_builtInImage != 0; }
    int BuiltInImageId() const { return m_builtInImageId; }
    QString BackgroundPath() const { return m_texts[0]; }

    uint32_t ButtonColour() const { return m_buttonColour; }
    uint32_t FirstFrameColour() const { return m_firstFrameColour; }
    uint32_t SecondFrameColour() const { return m_secondFrameColour; }
    uint32_t LineColour() const { return m_lineColour; }
    uint32_t PanelColour() const { return m_panelColour; }

private:
    int m_themeNumber = 0;
    int m_builtInImage = 1;
    int m_builtInImageId = 541;
    std::array<QString, 19> m_texts;
    int m_value1 = 0;
    uint32_t m_value2 = 0xFFFFFF;
    int m_value3 = 0;
    uint32_t m_buttonColour = 0xF0E0C8;
    uint32_t m_firstFrameColour;
    uint32_t m_secondFrameColour;
    uint32_t m_lineColour = 0xE5E5E5;
    int m_value4 = 0;
    uint32_t m_panelColour = 0xE5E5E5;
    int m_value5 = 1;
};

// The theme state the application keeps for every window: the image-theme flag, the theme
// number, the loaded theme picture and the theme record.
class ThemeState {
public:
    static ThemeState& Instance();

    bool IsImageTheme() const { return m_imageTheme; }
    int ThemeNumber() const { return m_themeNumber; }
    // Null when the current image theme's picture could not be loaded. Read at the first call
    // after each reload, so that a start does not wait for a picture no window has drawn yet.
    const QImage* ThemeImage() const;
    CThemeImages& GetThemeImages() { return m_images; }

    // Replaces the theme picture from the record (built-in resource or the background file), read
    // when it is next asked for.
    void ReloadThemeImage();
    // A changed theme setting: sets the flag and, when the number changes, the record, then
    // repaints every open window.
    void ApplyTheme(int theme);
    // Start-up: takes the stored setting without comparing with the number in use.
    void InitTheme(int theme);

    // Folder the theme pictures are read from ("<program folder>/theme/<n>/..."), with its
    // trailing separator.
    QString ProgramFolder() const;
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }

    // Paints the background at the window's top-left: the tiled picture of an image theme, the
    // colour of a colour theme; an image theme without a picture falls back to the default
    // colour (0x8F5637).
    void PaintBackground(QPainter& painter, const QRect& rect) const;
    // The part of the background under a child at childRect, drawn into a painter at (0, 0).
    void PaintBackgroundPart(QPainter& painter, const QRect& childRect) const;

private:
    bool m_imageTheme = true;
    int m_themeNumber = 1;
    void ReadThemeImage() const;

    mutable QImage m_themeImage;
    mutable bool m_themeImageRead = false;
    CThemeImages m_images;
    QString m_programFolder;
};
