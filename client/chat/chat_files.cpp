#include "chat/chat.h"

#include <QFileInfo>

namespace {
// Archives of packed folders carry this word in their names.
const QString kPackedFolderMarker = QStringLiteral("QNFolser7z");
} // namespace

// The transfers themselves run in the file-transfer threads, which these hand the user's choice
// to once they are part of the window; until then the window only answers.

void CChat::CancelFileSend(int32_t) {}
void CChat::RejectFile(int32_t) {}
void CChat::SwitchToOffline(int32_t) {}
void CChat::SaveDirectFile(int32_t, bool) {}
void CChat::CancelOfflineUpload(int) {}
void CChat::RejectOfflineFile(int) {}
void CChat::DeferOfflineFile(int) {}
void CChat::CancelFolderCompression(int64_t) {}

QString CChat::GetOfflineFileName(int) const {
    return {};
}

void CChat::SaveOfflineFile(int, const QString&) {}

QString CChat::CompleteExtension(const QString& chosenPath, const QString& offeredName) {
    if (QFileInfo(chosenPath).fileName().contains(QLatin1Char('.')))
        return chosenPath;
    const int dot = offeredName.indexOf(QLatin1Char('.'), 1);
    return dot < 0 ? chosenPath : chosenPath + offeredName.mid(dot);
}

QString CChat::GetTransferDisplayName(const QString& name, int folder) {
    if (folder)
        return QStringLiteral("文件夹[%1]").arg(name);
    if (name.contains(kPackedFolderMarker)) {
        const int dot = name.indexOf(QLatin1Char('.'));
        return QStringLiteral("文件夹[%1]").arg(dot < 0 ? name : name.left(dot));
    }
    return QStringLiteral("文件[%1]").arg(name);
}

QString CChat::CutOfflineFileName(const QString& name) {
    if (name.startsWith(QLatin1Char('*')))
        return name;
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : name;
}
