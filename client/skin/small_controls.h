#pragma once

// Small controls that panels attach to their fields: an edit whose one line sits in the vertical
// middle, a static text that acts as a link, a picture that reports clicks, a password edit that
// gives its text away once per permission, and the animation of the sign-in progress panel.

#include "core/picture.h"
#include "platform/messages.h"
#include "platform/timers.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QMovie;

// Message a link posts to its parent when clicked (wParam 0, lParam the control).
inline constexpr uint32_t WM_LINK_CLICKED = 1130;
// Event code a picture control posts with WM_APP_EVENT when clicked.
inline constexpr uintptr_t NOTIFY_PICTURE_CLICKED = 20009;

class CVerticalEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CVerticalEdit(QWidget* parent = nullptr);

    // Sets the 9-pt font and fits the text into the middle again; done by the first show when
    // nothing called it before.
    void PreSubclassWindow();
    // How far the text is pushed down for a client height and a text height; never below 0.
    static int VerticalOffset(int clientHeight, int textHeight);
    int CurrentOffset();

    int m_fontSize = 90; // tenths of a point
    QString m_faceName = QStringLiteral("微软雅黑");
    int m_italic = 0, m_bold = 0, m_underline = 0;
    QColor m_textColour = Qt::black;
    QColor m_background = Qt::white;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void recomputeFrame();
    void fitFrame();
    int m_offset = 0;
    // The font and the offset wait for the edit to be shown: laying out and measuring text in a
    // font loads the face, which a hidden edit would pay for at its start.
    bool m_styled = false;
    bool m_frameStale = true;
};

class CHyperlink {
public:
    explicit CHyperlink(QString link = QString()) : m_link(std::move(link)) {}
    virtual ~CHyperlink() = default;
    // Opens the target; above 32 when it opened, 32 or less when it could not (nothing for an
    // empty target: 0).
    virtual int Navigate();

    // How targets are opened: the desktop's handler unless a test puts another in.
    static std::function<bool(const QString& target)>& Opener();

    QString m_link;
};

class CStaticLink : public QLabel {
    Q_OBJECT
public:
    static constexpr QRgb kNormal = 0xFF1A80C9;  // RGB(26,128,201)
    static constexpr QRgb kHover = 0xFFFF0000;   // RGB(255,0,0)
    static constexpr QRgb kVisited = 0xFF800080; // RGB(128,0,128)

    explicit CStaticLink(const QString& link = QString(), bool autoDelete = false, QWidget* parent = nullptr);
    ~CStaticLink() override;

    QRgb CurrentColour() const { return m_colour.rgb(); }
    bool IsHovering() const { return m_hover != 0; }

    // The warning sound of a link that could not be opened; tests count it.
    static std::function<void()>& Beeper();

    CHyperlink m_link;
    bool m_autoDelete = false;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The first sight of the pointer while not hovering: the hover colour.
    void HitTest();
    // The pointer left or the link hid: the normal colour again.
    void EndHover();
    void SetColour(QRgb colour);

    QColor m_colour;
    int m_hover = 0;
};

class CPictureCtrl : public CStaticLink {
    Q_OBJECT
public:
    explicit CPictureCtrl(bool autoLoad = false, QWidget* parent = nullptr);

    // With auto-load, a positive id and no picture yet: the built-in picture of the control's id.
    void PreSubclassWindow();
    bool SetPicture(int resourceId);
    CPicture& Picture() { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CPicture m_picture;
    bool m_autoLoad;
};

class CPasswordEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CPasswordEdit(QWidget* parent = nullptr);
    // The text once after each permission; empty otherwise.
    QString GetWindowText() const;
    // Permits one read of the text: the window that needs the password gives it right before it
    // reads, and no other edit's read can take it.
    void SetReadPermission(int permission) { m_readPermission = permission; }
    int ReadPermission() const { return m_readPermission; }

private:
    mutable int m_readPermission = 0;
};

// The sign-in animation: loads a movie, takes a background colour as "#rrggbb" text, plays.
class CShockwaveflash1 : public QLabel {
    Q_OBJECT
public:
    explicit CShockwaveflash1(QWidget* parent = nullptr);
    ~CShockwaveflash1() override;

    bool Create(const QRect& rect, QWidget* parent, int id);
    void LoadMovie(int layer, const QString& path);
    void SetBackgroundColor(const QString& hex);
    void Play();
    // Holds the movie on its frame: a movie plays on, timer and decoding, whether or not anyone
    // sees it.
    void Pause();

    QMovie* Movie() const { return m_movie.get(); }
    QString BackgroundColor() const { return m_background; }

private:
    std::unique_ptr<QMovie> m_movie;
    QString m_background;
};
