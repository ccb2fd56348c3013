#pragma once

// The stack of reminder pop-ups at the top right of the screen: the newest at the top, at most
// ten on screen, the rest waiting until a place is free; and the pop-ups that left it (except
// the reminder and group lists), which the session window reuses or cleans up.

#include <QList>
#include <QPointer>
#include <functional>

class CFloatWnd2;

class ReminderStack {
public:
    static constexpr int kShown = 10;

    // settled: a pop-up has slid away and none left on the stack keeps the tray and the main
    // panel in their reminder state.
    explicit ReminderStack(std::function<void()> settled);

    // A pop-up got its first item: it joins the stack and is shown in the newest place, or waits
    // while ten others hold the places.
    void Show(CFloatWnd2* popup);
    // A pop-up's last item went: it leaves the stack (it slides out, and Arrange closes the others
    // up once it is gone).
    void Leave(CFloatWnd2* popup);
    // The newest place for the pop-up; the others slide one place down.
    void Place(CFloatWnd2* popup);
    // A pop-up slid away: the others close up, the first waiting one slides in.
    void Arrange(CFloatWnd2* popup);

    // The open pop-ups in order of arrival, and how many of them hold or wait for a place.
    QList<QPointer<CFloatWnd2>>& Popups() { return m_popups; }
    const QList<QPointer<CFloatWnd2>>& Popups() const { return m_popups; }
    int Count() const { return m_count; }
    // The pop-ups that left the stack.
    QList<QPointer<CFloatWnd2>>& Closed() { return m_closed; }
    // Forgets every pop-up, placed, waiting or left.
    void Clear();

    // A pop-up's height from the settings; 0 until start-up set it.
    int Height() const { return m_height; }
    void SetHeight(int height) { m_height = height; }

private:
    std::function<void()> m_settled;
    QList<QPointer<CFloatWnd2>> m_popups;
    int m_count = 0;
    QList<QPointer<CFloatWnd2>> m_closed;
    int m_height = 0;
};
