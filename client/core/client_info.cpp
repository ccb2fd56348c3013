/*
 * Decides whether a changed user name is stored, restarts the messaging session, or both; with the
 * same name or no host it is simply stored again.
 */
#include "core/client_info.h"

void CClientInfo::SetUserName(const QString& name) {
    const bool different = name != m_userName;
    const bool imSignedIn = m_host && m_host->IsImSignedIn();
    const bool hasMainWindow = m_host && m_host->HasMainWindow();
    if (imSignedIn && different && hasMainWindow) {
        m_host->SendReconnectCommand();
        m_userName = name;
    } else if (m_host && m_host->IsOaPageSignedIn() && different) {
        if (hasMainWindow)
            m_host->SendReconnectCommand();
    } else {
        m_userName = name;
    }
}
