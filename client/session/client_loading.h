#pragma once

// The panel the main window shows while the sign-in runs: the organisation's logo, the
// animation and one button that abandons the sign-in.

#include "platform/timers.h"
#include "skin/cust_child_dialog.h"

#include <QImage>

class CShockwaveflash1;

class CClientLoading : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 551;
    static constexpr int kAnimationTimer = 1111;
    static constexpr int kAnimationControl = 1102;
    static constexpr QRgb kPanelColour = 0xFF37568F; // RGB(55,86,143)

    explicit CClientLoading(QWidget* parent = nullptr);
    ~CClientLoading() override;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void OnDrawForeground(QPainter* painter) override;
    void OnTimer(int id);

    // The main window runs the animation timer on the panel while a sign-in shows.
    void SetTimer(int id, int milliseconds) { m_timers.SetTimer(id, milliseconds); }
    bool KillTimer(int id) { return m_timers.KillTimer(id); }
    bool IsTimerActive(int id) const { return m_timers.IsActive(id); }

    // Lets go of the decoded pictures while the panel is hidden; showing it reads them again.
    void ReleasePictures();

    QRect ButtonRect() const;
    CShockwaveflash1* Animation() const { return m_flash; }
    // The animation file beside the program.
    static QString AnimationPath();

    int m_animationLoaded = 0;
    int m_buttonHover = 0;
    int m_buttonPressed = 0;
    QImage m_background, m_logo, m_backdrop, m_bottom, m_buttonNormal, m_buttonHoverImage;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void setVisible(bool visible) override;

private:
    void LoadPictures();

    bool m_picturesLoaded = false;
    CShockwaveflash1* m_flash = nullptr;
    platform::TimerTable m_timers;
};
