#pragma once

// A tray icon that is always available and remembers what it shows, for tests (the offscreen
// platform has no tray).

#include "platform/tray.h"

#include <QIcon>
#include <QStringList>

namespace testsupport {

class FakeTrayIcon final : public platform::TrayIconBackend {
public:
    struct State {
        bool available = true;
        bool shown = false;
        QString tip;
        qint64 iconKey = 0;
        QIcon icon;
        QStringList calls; // "add", "icon", "tip", "remove" in order
    };

    explicit FakeTrayIcon(State* state) : m_state(state) {}

    bool IsAvailable() const override { return m_state->available; }
    bool Add(const QIcon& icon, const QString& tip) override {
        m_state->calls << QStringLiteral("add");
        if (!m_state->available)
            return false;
        m_state->shown = true;
        m_state->tip = tip;
        m_state->iconKey = icon.cacheKey();
        m_state->icon = icon;
        return true;
    }
    bool SetIcon(const QIcon& icon) override {
        m_state->calls << QStringLiteral("icon");
        m_state->iconKey = icon.cacheKey();
        m_state->icon = icon;
        return m_state->shown;
    }
    bool SetTip(const QString& tip) override {
        m_state->calls << QStringLiteral("tip");
        m_state->tip = tip;
        return m_state->shown;
    }
    bool Remove() override {
        m_state->calls << QStringLiteral("remove");
        const bool was = m_state->shown;
        m_state->shown = false;
        return was;
    }

    // A click on the icon as the desktop reports it.
    void Click(uint32_t mouseMessage) {
        if (onMouse)
            onMouse(mouseMessage);
    }

    // The desktop's tray host came back after a restart: what it showed is gone.
    void HostReturned() {
        m_state->shown = false;
        if (onHostReturned)
            onHostReturned();
    }

private:
    State* m_state;
};

} // namespace testsupport
