/*
 * Filters the pending events by kind; the summary and group pop-up queues keep their own copies
 * untouched.
 */
#include "session/notice_centre.h"

#include <algorithm>

void NoticeCentre::removeKind(int kind, int peer) {
    m_pendingEvents.removeIf([&](const STRUCT_MSG& e) { return e.kind == kind && e.peer == peer; });
}

bool NoticeCentre::hasKind(int kind) const {
    return std::any_of(m_pendingEvents.cbegin(), m_pendingEvents.cend(), [&](const STRUCT_MSG& e) { return e.kind == kind; });
}
