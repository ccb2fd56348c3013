#include "chat/chat.h"

// Direct transfers run in the file-send and file-receive threads; the window hands them the
// user's choices and shows what they report.

void CChat::SendFileOrFolder(const QString&, int) {}

bool CChat::OnDirectTransferMessage(platform::Message&) {
    return false;
}

void CChat::ShowFileOffer(const CFileOffer&) {}
void CChat::CancelFileSend(int32_t) {}
void CChat::RejectFile(int32_t) {}
void CChat::SwitchToOffline(int32_t) {}
void CChat::SaveDirectFile(int32_t, bool) {}
