#pragma once

// The HTML of the transfer blocks of a one-to-one conversation: one block per file or folder
// transfer, appended when the transfer begins and rewritten in place (the inner HTML of the
// block's element) for each later state. The chat display appends or writes what these return;
// the finished states' texts also go into the conversation history.
//
// Block element ids: prefix + id, the prefixes below. Names, reasons, header texts and paths are
// HTML-escaped; a path inside a link's script string is escaped for the script first (so its
// backslashes come out doubled) and then for the attribute.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace ChatBlocks {

inline constexpr const char* kSendSpan = "SENDSPAN";
inline constexpr const char* kAcceptSpan = "ACCEPTSPAN";
inline constexpr const char* kOfflineSendSpan = "OFFLINE_SENDSPAN";
inline constexpr const char* kOfflineAcceptSpan = "OFFLINE_ACCEPTSPAN";
inline constexpr const char* kUnpackSpan = "UNPACKSPAN";
// A file or folder the last run received whole, told in this one.
inline constexpr const char* kEarlierSpan = "EARLIERSPAN";
// A burst of direct offers from the peer as one entry: "OFFERS<n>" holds their rows in
// "OFFERS<n>_ROWS" (each an offer block of its own, with its own links and later states) and the
// line under them in "OFFERS<n>_MORE".
inline constexpr const char* kOfferEntry = "OFFERS";

// Pieces shared with the voice and call blocks.
// "<div ID = <prefix><id> style='font-family: 宋体;font-size:12;<colour>'>"
QString BlockOpening(const QString& elementId, const QString& colour);
// The black, indented body's opening tag.
QString BodyOpening();
// The bar that follows the body of a running transfer, with its starting speed text.
QString ProgressBar(const QString& barId, uint64_t size);
// The size of a block's body: MB from 1048576 bytes on, else KB, two decimals, applied to the
// (already escaped) name; mbFormat and kbFormat hold one %s and one %.2f.
QString SizeText(const QString& mbFormat, const QString& kbFormat, const QString& name, uint64_t size);
// Text for a script string in a double-quoted argument inside a single-quoted attribute.
QString ScriptStringInAttribute(const QString& text);

// Appended blocks.
QString ShowFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                           const QDateTime& now = QDateTime::currentDateTime());
// The entry of a burst of offers with its first rows (ShowFileOfferBlock's) and the line under them.
QString OfferEntryBlock(int64_t entryId, const QStringList& rows, const QString& line);
// The line under an entry's rows: how many more offers wait unseen, a link that saves and one that
// refuses every offer of the peer still waiting, and (`refused`) that offers beyond the bound of
// waiting ones were refused. Empty when none waits unseen.
QString OfferEntryLine(int unshown, bool refused = false);
QString ShowOfflineFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                  const QString& headerText);
QString ShowMobileFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                 const QDateTime& now = QDateTime::currentDateTime());
QString ShowFileRequestBlock(int32_t id, const QString& peerName, const QString& sizeText,
                             const QDateTime& now = QDateTime::currentDateTime());
QString ShowOfflineSendBlock(int32_t id, const QString& sizeText, const QDateTime& now = QDateTime::currentDateTime());
QString ShowFolderCompressBlock(int64_t compressionId, const QString& folderName, uint64_t size,
                                const QDateTime& now = QDateTime::currentDateTime());
// A received packed folder that was not unpacked, and why (plain text; its line breaks show).
QString ShowFolderUnpackFailedBlock(int64_t id, const QString& archivePath, const QString& reason,
                                    const QDateTime& now = QDateTime::currentDateTime());

// State replacements: the new inner HTML of the block.
QString SetSendAcceptedState(int32_t id, const QString& name, uint64_t size,
                             const QDateTime& now = QDateTime::currentDateTime());
QString SetReceiveAcceptedState(int32_t id, const QString& name, uint64_t size,
                                const QDateTime& now = QDateTime::currentDateTime());
QString SetOfflineReceiveAcceptedState(int32_t id, const QString& name, uint64_t size, const QString& headerText);
QString SetOfflineUploadingState(int32_t id, const QString& name, uint64_t size,
                                 const QDateTime& now = QDateTime::currentDateTime());
QString SetSendFinishedState(int32_t id, const QString& name, uint64_t size, int success,
                             const QDateTime& now = QDateTime::currentDateTime());
// A send that ended before the receiver confirmed the whole file (the reason says why).
QString SetSendUnconfirmedState(int32_t id, const QString& name, uint64_t size, const QString& reason,
                                const QDateTime& now = QDateTime::currentDateTime());
QString SetReceiveFinishedState(int32_t id, const QString& name, uint64_t size, const QString& path, int success,
                                int folder, const QString& reason, const QDateTime& now = QDateTime::currentDateTime());
// A receive the last run finished (its end may have come before it could show it), as a finished
// receive's state: time, name and size, the open links.
QString ReceivedEarlierState(const QString& name, uint64_t size, const QString& path, int folder,
                             const QDateTime& now = QDateTime::currentDateTime());
// The same appended as a block of its own.
QString ReceivedEarlierBlock(int64_t id, const QString& name, uint64_t size, const QString& path, int folder,
                             const QDateTime& now = QDateTime::currentDateTime());
// The open links a finished receive of the file or folder at path shows (and its history row holds).
QString ReceivedOpenLinks(const QString& name, const QString& path, int folder);
QString SetOfflineReceiveFinishedState(int32_t id, const QString& name, uint64_t size, const QString& path, int success,
                                       int folder, const QString& reason, const QString& headerText);
QString SetOfflineUploadFinishedState(int32_t id, const QString& name, uint64_t size, int success,
                                      const QString& reason, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerRefusedState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetUploadTooLargeState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetReceiveNextLoginState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetOfflineRefusedState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetRefusedState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerCancelledState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetPeerSwitchedToOfflineState(int32_t id, const QString& name,
                                      const QDateTime& now = QDateTime::currentDateTime());
QString SetSendCancelledState(int32_t id, const QString& name, const QDateTime& now = QDateTime::currentDateTime());
QString SetOfflineSendCancelledState(int32_t id, const QString& name,
                                     const QDateTime& now = QDateTime::currentDateTime());
QString SetFolderCompressedState(int64_t compressionId, const QString& folderName,
                                 const QDateTime& now = QDateTime::currentDateTime());
QString SetFolderCompressCancelledState(int64_t compressionId, const QString& folderName,
                                        const QDateTime& now = QDateTime::currentDateTime());

} // namespace ChatBlocks
