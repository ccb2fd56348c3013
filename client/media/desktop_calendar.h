#pragma once

// The wallpaper composer: a full-screen editor over the desktop's wallpaper (or a chosen JPEG
// picture) laid out over the primary display in one of five ways, annotated with the screenshot
// tool's shapes. OK saves the result as "Desktop.bmp" in the data folder and makes it the
// wallpaper. Its tool-bar dialog is a separate strip that hands its commands to its parent.
// Nothing in the client opens either yet.

#include "media/screen_dlg.h"
#include "platform/wallpaper.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

class QComboBox;

class CQNDesktopCalendar : public CScreenDlg {
    Q_OBJECT
public:
    static constexpr int kPositionBox = 1074;
    enum Position { kCentre = 0, kTile = 1, kStretch = 2, kFit = 3, kFill = 4 };

    // Where the composer reads and sets the wallpaper: this desktop's unless another is given.
    using WallpaperFactory = std::function<std::unique_ptr<platform::Wallpaper>()>;

    explicit CQNDesktopCalendar(QWidget* parent = nullptr,
                                const SnapshotFactory& snapshot = platform::createScreenSnapshot,
                                const WallpaperFactory& wallpaper = platform::createWallpaper);
    ~CQNDesktopCalendar() override;

    // Where copies of a picture of `picture`'s size go on a display of `display`'s size, in the
    // given position: one rectangle, or one per tile for tiling. A rectangle may reach past the
    // display; the part outside is cut.
    static QList<QRect> PicturePlaces(QSize display, QSize picture, int position);

    // The canvas anew from the picture and the position box.
    void ComposeCanvas();
    void SetPosition(int position);
    int Position() const { return m_nPosition; }
    // Reads a picture as the background; false (the old one kept) when it cannot be read.
    bool LoadPicture(const QString& path);
    QString PicturePath() const { return m_strPicturePath; }
    const QImage& Canvas() const { return m_snapshot; }
    // Where OK writes the wallpaper picture.
    static QString DesktopBitmapPath();

    void RedrawOverlay() override;
    void LayoutToolbar() override;
    void OnCommand(int id) override;
    void OnOK() override;
    intptr_t onMessage(platform::Message& message) override;

    // The file-open dialog for a JPEG picture; an empty path when dismissed.
    std::function<QString()> m_askPicturePath;

protected:
    void OnRButtonUp() override;

private:
    void OpenPicture();
    QRect StripRect() const;

    std::unique_ptr<platform::Wallpaper> m_wallpaper;
    QComboBox* m_positionBox = nullptr;
    int m_nPosition = kCentre;
    QString m_strPicturePath;
    QImage m_picture;
};

// The composer's tool bar as a dialog of its own: the strip with the eight buttons, each posted
// to the parent as a command under its own id.
class CQNDesktopToolbar : public QDialog {
    Q_OBJECT
public:
    explicit CQNDesktopToolbar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_bmpToolbar;
    QSize m_sizeToolbar;
    std::array<CSkinBtn*, 8> m_buttons{};
};
