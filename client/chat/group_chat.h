#pragma once

// The organisation-group and discussion window, as far as the session needs it.

#include "platform/messages.h"
#include "platform/timers.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <cstdint>

class CGroupChat : public platform::MessageReceiver<QWidget> {
public:
    static constexpr int kTimerRefresh = 1000;
    enum { KindGroup = 0, KindDiscuss = 1 };

    explicit CGroupChat(QWidget* sessionWindow = nullptr);
    ~CGroupChat() override;

    int32_t m_groupId = 0;
    QString m_name;
    QString m_memberText;
    QList<uint32_t> m_members;
    int m_kind = KindGroup;
    int32_t m_lastSender = 0;
    int m_refreshDelay = 2000;

    virtual void ShowAndFlash();
    // Arms the refresh: the window reloads its message page shortly after (the texts are ignored).
    virtual void StartRefreshTimer(const QString& a = QString(), const QString& b = QString());
    // Tells the user the group is gone, then closes.
    virtual void OnGroupDeleted();
    virtual void OnLanguageChanged() {}
    // WM_LANGUAGE_CHANGED: the window re-labels itself.
    intptr_t onMessage(platform::Message& message) override;
    bool IsRefreshPending() const { return m_timers.IsActive(kTimerRefresh); }

protected:
    virtual void ReloadMessagePage() {}
    void closeEvent(QCloseEvent* event) override;

private:
    platform::TimerTable m_timers;
};
