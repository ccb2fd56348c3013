#pragma once

// The tooltip of the skinned windows. It remembers the windows tools were added for, so a
// mouse move that reaches the owner window over one of those child windows is relayed as if
// the child had received it.

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

class CToolTipCtrlEx {
public:
    struct Tool {
        QPointer<QWidget> window;
        int id = 0;
        QString text;
        QRect rect; // in the window's client coordinates
    };

    bool Create(QWidget* parent, int style = 0);
    bool IsWindow() const { return m_created; }
    QWidget* Parent() const { return m_parent; }

    bool AddTool(QWidget* window, const QString& text, const QRect& rect, int toolId);
    void UpdateTipText(const QString& text, QWidget* window, int toolId);
    void SetToolRect(QWidget* window, int toolId, const QRect& rect);
    void Activate(bool active) { m_active = active; }
    bool IsActive() const { return m_active; }

    // A mouse move (or other mouse message) addressed to target at pos (target's client
    // coordinates). Returns the tool now under the pointer, or null.
    const Tool* RelayEvent(QWidget* target, QEvent::Type type, const QPoint& pos);
    // The window and point the last relayed message was addressed to (after redirection).
    QWidget* LastRelayTarget() const { return m_lastTarget; }
    QPoint LastRelayPoint() const { return m_lastPoint; }

    const Tool* FindTool(const QWidget* window, int toolId) const;
    const std::vector<QPointer<QWidget>>& ToolWindows() const { return m_toolWindows; }

private:
    Tool* findTool(const QWidget* window, int toolId);

    QPointer<QWidget> m_parent;
    bool m_created = false;
    bool m_active = false;
    std::vector<QPointer<QWidget>> m_toolWindows;
    std::vector<Tool> m_tools;
    QPointer<QWidget> m_lastTarget;
    QPoint m_lastPoint;
    const Tool* m_shown = nullptr;
};
