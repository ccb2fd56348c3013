#pragma once

// The direct offers a conversation window was handed, from their arrival until their transfer ends:
// which wait unseen, which are shown and wait for the person's answer, which the person answered.
// The window shows a burst of them as one entry of the display, a few times a second at most and
// only while it can be seen: what it takes from here to show is what is still alive then, and no
// more than a few unanswered at a time, so a peer that offers on and on (and cancels at once) costs
// the page nothing for each offer. Logic only; the window draws.

#include "transfer/file_item.h"

#include <QList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

class IncomingOffers {
public:
    enum class State { Unshown, Shown, Answered };
    // Shown offers that wait for an answer at one time; the rest wait unseen and are counted.
    static constexpr int kShownWaiting = 10;

    // False when an offer with that receive id is listed already.
    bool Add(const CFileOffer& offer);
    // The state of a listed offer; none when it is not listed.
    std::optional<State> StateOf(uint32_t recvId) const;
    // The person answered it (saved or refused): its row no longer counts as waiting.
    void Answer(uint32_t recvId);
    // Its transfer ended (cancelled, moved offline, refused, done, failed): forgotten. The state it
    // had, none when it was not listed.
    std::optional<State> End(uint32_t recvId);
    // Forgets them all (the window closed or its page was emptied).
    void Clear();

    // What to show now: the oldest unshown offers for which `alive` holds, as many as there are free
    // rows for (kShownWaiting less the shown ones that wait); an unshown offer for which it does not
    // hold on the way is forgotten. Those taken count as shown from now on.
    // `elsewhere`: rows that wait for an answer besides these offers' (the window's other offers);
    // `rows`: how many may wait shown at once (all of them when the person saves them all).
    QList<CFileOffer> TakeToShow(const std::function<bool(uint32_t recvId)>& alive, int elsewhere = 0,
                                 int rows = kShownWaiting);
    // Unshown offers, and shown ones still waiting for the person's answer.
    int UnshownCount() const { return int(m_unshown.size()); }
    int ShownWaitingCount() const { return m_shownWaiting; }
    // The offers not answered yet, shown or not, oldest first.
    QList<CFileOffer> Waiting() const;
    int Count() const { return int(m_entries.size()); }

private:
    struct Entry {
        CFileOffer offer;
        State state = State::Unshown;
        uint64_t seq = 0;
    };
    void Leave(Entry& entry);

    std::unordered_map<uint32_t, Entry> m_entries;
    // The unshown ones by their order of arrival.
    std::map<uint64_t, uint32_t> m_unshown;
    uint64_t m_nextSeq = 0;
    int m_shownWaiting = 0;
};
