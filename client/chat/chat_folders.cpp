#include "chat/chat.h"

// Folders travel packed into one archive by the outside archiver; received archives are
// unpacked beside themselves.

void CChat::SendFolderOffline(const QString&) {}

bool CChat::OnFolderMessage(platform::Message&) {
    return false;
}

void CChat::CancelFolderCompression(int64_t) {}
