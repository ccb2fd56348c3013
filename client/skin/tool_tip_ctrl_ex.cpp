#include "skin/tool_tip_ctrl_ex.h"

#include <QTextDocument>
#include <QToolTip>

bool CToolTipCtrlEx::Create(QWidget* parent, int /*style*/) {
    m_parent = parent;
    m_created = parent != nullptr;
    return m_created;
}

bool CToolTipCtrlEx::AddTool(QWidget* window, const QString& text, const QRect& rect, int toolId) {
    if (!m_created || !window)
        return false;
    m_toolWindows.emplace_back(window);
    if (Tool* existing = findTool(window, toolId)) {
        existing->text = text;
        existing->rect = rect;
        return true;
    }
    m_tools.push_back(Tool{window, toolId, text, rect});
    m_shown = nullptr;
    return true;
}

void CToolTipCtrlEx::UpdateTipText(const QString& text, QWidget* window, int toolId) {
    if (Tool* t = findTool(window, toolId))
        t->text = text;
}

void CToolTipCtrlEx::SetToolRect(QWidget* window, int toolId, const QRect& rect) {
    if (Tool* t = findTool(window, toolId))
        t->rect = rect;
}

const CToolTipCtrlEx::Tool* CToolTipCtrlEx::FindTool(const QWidget* window, int toolId) const {
    for (const Tool& t : m_tools) {
        if (t.window == window && t.id == toolId)
            return &t;
    }
    return nullptr;
}

CToolTipCtrlEx::Tool* CToolTipCtrlEx::findTool(const QWidget* window, int toolId) {
    return const_cast<Tool*>(static_cast<const CToolTipCtrlEx*>(this)->FindTool(window, toolId));
}

const CToolTipCtrlEx::Tool* CToolTipCtrlEx::RelayEvent(QWidget* target, QEvent::Type type, const QPoint& pos) {
    if (!m_created || !target)
        return nullptr;
    QWidget* to = target;
    QPoint at = pos;
    if (type == QEvent::MouseMove && target == m_parent) {
        // The parent itself is skipped: skinned windows add their own caption tools, and their
        // whole surface would otherwise hide every child's tool.
        for (const QPointer<QWidget>& w : m_toolWindows) {
            if (!w || w == m_parent)
                continue;
            if (QRect(w->mapTo(m_parent, QPoint(0, 0)), w->size()).contains(pos)) {
                to = w;
                at = w->mapFrom(m_parent, pos);
                break;
            }
        }
    }
    m_lastTarget = to;
    m_lastPoint = at;
    const Tool* hit = nullptr;
    for (const Tool& t : m_tools) {
        if (t.window == to && !t.rect.isEmpty() && t.rect.contains(at)) {
            hit = &t;
            break;
        }
    }
    if (type == QEvent::MouseMove && m_active && hit != m_shown) {
        if (hit) {
            // Tool texts may carry names from the server; a tooltip would render one that looks
            // like markup as rich text, so it always gets the plain text spelled out as such.
            QToolTip::showText(to->mapToGlobal(at), Qt::convertFromPlainText(hit->text, Qt::WhiteSpaceNoWrap), to,
                               hit->rect);
        } else {
            QToolTip::hideText();
        }
    }
    if (type != QEvent::MouseMove && m_shown) {
        // A press hides the tip, as tooltips do.
        QToolTip::hideText();
    }
    m_shown = type == QEvent::MouseMove ? hit : nullptr;
    return hit;
}
