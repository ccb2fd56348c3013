#pragma once

// The screenshot tool: a full-screen window over a still picture of the primary screen. The user
// drags a selection, annotates it with rectangles, ellipses, arrows and text, and finishes (the
// annotated selection goes to the clipboard and the dialog ends accepted) or saves it to a PNG,
// JPEG or BMP file. Run modally; every other end is a rejection, so a caller that reads the
// clipboard after acceptance never takes an older picture.

#include "media/screen_style_dlg.h"
#include "platform/messages.h"
#include "platform/screen_snapshot.h"

#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CSkinBtn;
class QPlainTextEdit;
class QPainter;

namespace platform {
class ScreenSnapshot;
}

// One annotation, in the overlay's window coordinates.
struct CDrawScreenShape {
    int nType = 1; // 1 rectangle, 2 ellipse, 3 arrow, 4 text (0: no tool, only as the current shape)
    QPoint ptStart;
    QPoint ptEnd;
    QString strText;
    uint32_t crColor = 255; // 0x00BBGGRR
    int nSize = 14;         // text height in pixels
};

using CDrawScreenShapeArray = QList<CDrawScreenShape>;

class CScreenDlg : public platform::MessageReceiver<QDialog> {
    Q_OBJECT
public:
    enum Command {
        kFinish = 13800,
        kCancel = 13801,
        kSave = 13802,
        kUndo = 13803,
        kArrow = 13804,
        kText = 13805,
        kEllipse = 13806,
        kRectangle = 13807,
    };
    static constexpr int kTemplateId = 229;
    static constexpr int kTextBox = 1075;

    // Where the overlay takes its one picture of the screen, when it is made: the platform's grab
    // unless another is given.
    using SnapshotFactory = std::function<std::unique_ptr<platform::ScreenSnapshot>()>;

    explicit CScreenDlg(QWidget* parent = nullptr, const SnapshotFactory& snapshot = platform::createScreenSnapshot);
    ~CScreenDlg() override;

    // Without a picture of the screen the user is told and the dialog ends rejected at once.
    int exec() override;

    // "SCREEN_TEXT1"-style texts with %d in them: each %d (or %i, %u) takes the next number, "%%"
    // is a percent sign, and anything else, including a %d without a number left, stays as written.
    static QString FormatNumbers(const QString& format, std::initializer_list<int> numbers);

    // Whether an overlay (or an editor built on it) exists, from its construction until it is
    // gone, whichever window opened it: the capture hot key starts no second one meanwhile.
    // Overlays live on the user-interface thread.
    static bool IsAnyOpen() { return s_open > 0; }

    // The editors built on this one (the wallpaper composer) replace these four.
    virtual void RedrawOverlay();
    void DrawInfoBox(QPainter& painter);
    virtual void LayoutToolbar();
    void ShowToolbar(bool show);
    void DrawAllShapes(QPainter& painter) const;
    static void DrawScreenShape(QPainter& painter, const CDrawScreenShape& shape);
    virtual void OnCommand(int id);
    virtual void OnOK();
    void OnCancel();
    // The snapshot's selected part with every annotation drawn in, in physical pixels; null without
    // a selection or with an empty one.
    QImage CopySelection() const;
    // The picture an accepted overlay took (and put on the clipboard); null otherwise.
    const QImage& Picture() const { return m_picture; }

    intptr_t onMessage(platform::Message& message) override;

    // Seams of the three outside effects; the real clipboard, file dialog and message box unless
    // replaced. The clipboard setter answers whether the picture is there now.
    std::function<bool(const QImage&)> m_putOnClipboard;
    // The chosen path and the filter it was chosen under; an empty path when dismissed.
    std::function<QString(QString& filter)> m_askSavePath;
    std::function<void(const QString&)> m_tellUser;

    QImage m_snapshot; // physical pixels, with the screen's device pixel ratio
    QImage m_picture;
    int m_nScreenWidth = 0, m_nScreenHeight = 0;
    QImage m_bmpTipBack;
    QPoint m_ptCursor;
    QRect m_rcTip;
    int m_bSelecting = 0;
    // (left, top) where the drag began, (right, bottom) where it is or ended; not normalised.
    int m_selLeft = 0, m_selTop = 0, m_selRight = 0, m_selBottom = 0;
    int m_bSelected = 0;
    QCursor m_hCursor;
    int m_bEditing = 0;
    std::array<CSkinBtn*, 8> m_buttons{}; // finish, cancel, save, undo, rectangle, ellipse, text, arrow
    QImage m_bmpToolbar;
    QSize m_sizeToolbar;
    CDrawScreenShapeArray m_arrShapes;
    CDrawScreenShape m_curShape;
    int m_bDrawing = 0;
    int m_bTextOpen = 0;
    CScreenStyleDlg m_dlgStyle;
    QFont m_fontText;
    QPlainTextEdit* m_editText = nullptr;
    QImage m_frame; // what the window shows, in the snapshot's pixels

    QRect SelectionRect() const; // normalised, right and bottom exclusive
    CSkinBtn* Button(int id) const;

    // The eight tool-bar buttons with their pictures, ids and tips, in the order a tool bar lays
    // them out from its right end; hidden, not connected.
    static std::array<CSkinBtn*, 8> CreateToolButtons(QWidget* parent);
    // The tool-bar strip the buttons sit on.
    static QImage ToolbarStrip();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    virtual void OnRButtonUp();
    // Turns the text box's text into a shape (when it has any) and closes the box.
    void CommitText();

private:
    static inline int s_open = 0;

    void OnLButtonDown(const QPoint& point);
    void OnLButtonUp(const QPoint& point);
    void OnMouseMove(const QPoint& point);
    void OnSave();
    void ChooseTool(int id, int type);
    void ApplyTextFont();
    void CloseTextBox();
    void DropSelection();
    void Normalise();
    bool PointInSelection(const QPoint& point) const;
    void SetOverlayCursor(int id);
    bool WriteSelection(const QImage& picture, QString path, const QString& filter);
};
