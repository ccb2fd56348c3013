#pragma once

// One conversation event waiting for a window that is not open yet, held by value in the
// application's queues.

#include <QString>
#include <cstdint>
#include <memory>

struct CFileOffer;

struct STRUCT_MSG {
    // Kinds of event.
    enum {
        KindShake = 1,
        KindText = 2,
        KindFileOffer = 3,
        KindGroupText = 5,
        KindNotice = 6,
        KindSystemLine = 7,
        KindOfflineFile = 8,
        KindCallRequest = 10,
        KindDiscussText = 11,
        // A transfer's line that its window was not open for (a receive the last run finished).
        KindTransferLine = 12,
        // Texts of a peer kept in the history and no longer held here: the rows value..lastRow of
        // "Hist<peer>" received, read back when the chat opens.
        KindStoredTexts = 13,
    };

    int kind = 0;
    int peer = 0;       // the sender's uid, or the group id for kinds 5 and 11
    QString text;       // HTML or notice text; for kind 11 the discussion's name
    QString content;    // the local time text of the event
    // kind 2: the history row of the text (0 when unknown); kind 3: the transfer's send id; kind 8: the
    // download slot; kind 10: the call id; kind 12: the first row
    intptr_t value = 0;
    int64_t lastRow = 0; // kind 12: the last row
    int value2 = -1;    // kinds 5 and 11: the sender's uid
    QString extra;      // the sender's name when the sender has no user record
    QString block;      // kind 12: the line's HTML block (text holds it as a plain sentence)
    // Kind 3: the offer itself, a copy shared by the copies of the event (never the thread's item).
    std::shared_ptr<const CFileOffer> offer;

    void Assign(const STRUCT_MSG& other) { *this = other; }
    bool IsGroupKind() const { return kind == KindGroupText || kind == KindDiscussText; }
};

// The time of the last shake sent to a peer, held by the application for the whole run so that
// the shake limit survives closing and reopening the peer's window.
struct SHACK_RECORD {
    int peerUid = 0;
    uint32_t lastShakeTick = 0;
};
