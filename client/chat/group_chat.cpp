#include "chat/group_chat.h"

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
    CQNUtility::ShowMessageBoxOk(CQNUtility::GetLangString(key, QStringLiteral("Not found")), this);
    close();
}

void CGroupChat::closeEvent(QCloseEvent* event) {
    event->accept();
    if (CvantrelProApp* app = GetApp())
        if (CMessage* session = app->GetMainDlgMember2())
            session->OnGroupChatClosed(this);
}
