#pragma once

// Skinned message boxes: CMessageBox (OK/Cancel) and CMessageBoxOk (failed sign-in, with a
// link that asks for a password-reset e-mail).

#include "skin/cust_dialog.h"
#include "skin/png_button.h"
#include "skin/windowless_button.h"

#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QString>

// What the failed-sign-in box needs of the main window, which hands itself to the box it opens.
class PasswordResetHost {
public:
    virtual ~PasswordResetHost() = default;
    // The signed-in user name kept in the settings.
    virtual QString SignedInUserName() const = 0;
    // Sends the password-reset request and shows the server's answer.
    virtual void OpenRetrievePasswordPage(const QString& userName, const QString& email) = 0;
};

// "<server>/vantrel/retrieve_pwd.php?username=<user>&email=<email>" with both values
// percent-encoded as UTF-8, so a value cannot add or change parameters.
QString RetrievePasswordUrl(const QString& serverAddress, const QString& userName, const QString& email);

class CMessageBox : public CCustDialog {
    Q_OBJECT
public:
    explicit CMessageBox(QWidget* parent = nullptr);
    ~CMessageBox() override;

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    void ResetButtonBackgrounds() override;

    // Where the message is drawn, in the box's size at the time.
    QRect TextRect() const;

    QString m_text;
    int m_type = 0;
    CPngButton* m_okButton = nullptr;
    CPngButton* m_cancelButton = nullptr;
    QImage m_band;

private:
    // Grows the box from its usual size until the whole message fits (up to the screen).
    void FitToText();
};

class CMessageBoxOk : public CCustDialog {
    Q_OBJECT
public:
    explicit CMessageBoxOk(PasswordResetHost& host, QWidget* parent = nullptr);
    ~CMessageBoxOk() override;

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;
    void ResetButtonBackgrounds() override;
    void OnPointerAt(std::optional<QPoint> pos) override;

    QRect LinkRect() const;

    // Places of the message, the fixed texts and the e-mail field, and the box height they need.
    struct Layout {
        struct Line {
            QRect rect;
            QString text;
        };
        QRect message;
        QList<Line> lines;
        QRect email;
        int height = 0;
    };
    Layout ComputeLayout() const;

    QString m_text;
    int m_type = 0;
    QString m_email;
    CPngButton* m_okButton = nullptr;
    QLineEdit* m_emailEdit = nullptr;
    CWindowlessButton m_link;
    int m_linkHovering = 0;
    int m_linkPressed = 0;
    QImage m_band;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PasswordResetHost& m_host;
};

namespace CQNUtility {
// The failed-sign-in box: sign in again, or have a password-reset e-mail sent through the host.
// 1 on OK.
int ShowMessageBoxOk(PasswordResetHost& host, const QString& text, QWidget* parent = nullptr, int type = 0);
} // namespace CQNUtility
