/*
 * Maps a login result code to the main window's status line: fixed text for 1, language lookups
 * with a "Not found" fallback argument for 2 to 4, otherwise empty.
 */
#include "core/main_window_link.h"

#include "core/qn_utility_language.h"

QString LoginResultStatusText(int result) {
    switch (result) {
    case 1:
        return QStringLiteral("即时通讯已成功登录");
    case 2:
        return CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT3"), QStringLiteral("Not found"));
    case 3:
        return CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT4"), QStringLiteral("Not found"));
    case 4:
        return CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT5"), QStringLiteral("Not found"));
    default:
        return QString();
    }
}
