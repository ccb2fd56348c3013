#include "chat/chat.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Archives of packed folders carry this word in their names.
const QString kPackedFolderMarker = QStringLiteral("QNFolser7z");
} // namespace

bool CChat::OpenFileToSend(const QString& path, FileToSend& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo info(path);
    out.path = path;
    out.name = info.fileName();
    out.size = static_cast<uint64_t>(info.size());
    out.created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    out.modified = info.lastModified();
    return true;
}

void CChat::SendOfflineFile(const QString&) {}

bool CChat::OnOfflineFileMessage(platform::Message&) {
    return false;
}

void CChat::ShowOfflineFileOffer(int, const QString&) {}

int CChat::StartOfflineFileDownload(uint32_t sendId, const QString&, uint64_t) {
    const QString key = QStringLiteral("offline:%1").arg(sendId);
    if (m_downloads.contains(key))
        return -1;
    m_downloads.insert(key);
    return m_nextSlot++;
}

void CChat::CancelOfflineUpload(int) {}
void CChat::RejectOfflineFile(int) {}
void CChat::DeferOfflineFile(int) {}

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
