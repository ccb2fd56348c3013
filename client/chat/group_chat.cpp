#include "chat/group_chat.h"

#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "session/message.h"
#include "shell/app.h"

#include <QApplication>
#include <QCloseEvent>

CGroupChat::CGroupChat(QWidget*)
    : m_timers(
          [this](int id) {
              if (id == kTimerRefresh) {
                  m_timers.KillTimer(kTimerRefresh);
                  ReloadMessagePage();
              }
          },
          this) {}

CGroupChat::~CGroupChat() {
    m_timers.KillAll();
}

intptr_t CGroupChat::onMessage(platform::Message& message) {
    if (message.msg == WM_LANGUAGE_CHANGED)
        OnLanguageChanged();
    return 0;
}

void CGroupChat::ShowAndFlash() {
    show();
    QApplication::alert(this);
}

void CGroupChat::StartRefreshTimer(const QString&, const QString&) {
    m_timers.SetTimer(kTimerRefresh, m_refreshDelay);
}

void CGroupChat::OnGroupDeleted() {
    const QString key =
        m_kind == KindDiscuss ? QStringLiteral("CHAT_DISCUSS_DELETE_TIP") : QStringLiteral("CHAT_GROUP_DELETE_TIP");
    // The window owns the box; wrapped, so the whole sentence shows.
    CQNUtility::ShowMessageBox(CQNUtility::GetLangString(key, QStringLiteral("Not found")), this, 1);
    close();
}

void CGroupChat::closeEvent(QCloseEvent* event) {
    event->accept();
    if (CvantrelProApp* app = GetApp())
        if (CMessage* session = app->GetMainDlgMember2())
            session->OnGroupChatClosed(this);
}
