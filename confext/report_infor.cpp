/*
 * Holds one value and two id-to-value maps that one interface fills and another reads, and
 * registers the report messages' names. A reader takes an item count and then fetches entries by
 * index, in ascending order of id. Each call locks separately, so the maps can change between the
 * count and a fetch; an index that has gone out of range returns 1. In the first map, id 0 and the
 * all-ones id are commands rather than entries.
 */
#include "confext/report_infor.h"

#include "platform/messages.h"

#include <iterator>

using platform::com::E_POINTER;

CRoportInfor::CRoportInfor() = default;
CRoportInfor::~CRoportInfor() = default;

HRESULT CRoportInfor::NonDelegatingQueryInterface(const IID& iid, void** object) {
    if (object && iid == IID_IXReportPick)
        return GetInterface(static_cast<IXReportPick*>(this), object);
    if (object && iid == IID_IXReportSet)
        return GetInterface(static_cast<IXReportSet*>(this), object);
    return CXObject::NonDelegatingQueryInterface(iid, object);
}

// Identity and lifetime belong to the owner. Both interface parts forward to it, so a reference
// taken through either one counts on the same object.
HRESULT CRoportInfor::QueryInterface(const IID& iid, void** object) {
    return m_pOwner->NonDelegatingQueryInterface(iid, object);
}

uint32_t CRoportInfor::AddRef() {
    return m_pOwner->NonDelegatingAddRef();
}

uint32_t CRoportInfor::Release() {
    return m_pOwner->NonDelegatingRelease();
}

HRESULT CRoportInfor::GetValue(int* value) {
    if (!value)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *value = m_value;
    return 0;
}

// Any nonzero fromA selects the first map. The single value that GetItemA returns for index -1 is
// not counted.
HRESULT CRoportInfor::GetItemCount(int* count, int fromA) {
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = int(fromA ? m_itemsA.size() : m_itemsB.size());
    return 0;
}

HRESULT CRoportInfor::GetItemA(int index, uint64_t* id, int* value) {
    if (!id || !value)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    // Index -1 reads the single value under the all-ones id, the same id that SetItemA takes to
    // write it.
    if (index == -1) {
        *id = ~uint64_t(0);
        *value = m_value;
        return 0;
    }
    // Any other index outside the map (other negative ones too) reads as the empty entry.
    if (index < 0 || size_t(index) >= m_itemsA.size()) {
        *id = 0;
        *value = 0;
        return 1;
    }
    // Map iterators only step one at a time, so a fetch costs time in proportion to the index.
    const auto entry = std::next(m_itemsA.begin(), index);
    *id = entry->first;
    *value = entry->second;
    return 0;
}

HRESULT CRoportInfor::GetItemB(int index, uint64_t* id, int* value) {
    if (!id || !value)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    // Unlike GetItemA, this leaves both outputs untouched when the index is out of range, and -1
    // has no special meaning.
    if (index < 0 || size_t(index) >= m_itemsB.size())
        return 1;
    const auto entry = std::next(m_itemsB.begin(), index);
    *id = entry->first;
    *value = entry->second;
    return 0;
}

HRESULT CRoportInfor::SetValue(int value) {
    std::lock_guard lock(m_lock);
    m_value = value;
    return 0;
}

HRESULT CRoportInfor::SetItemA(uint32_t idLow, uint32_t idHigh, int value) {
    // Joins the halves with the high word on top: low 2 and high 1 give 0x100000002.
    const uint64_t id = (uint64_t(idHigh) << 32) | idLow;
    std::lock_guard lock(m_lock);
    if (id == ~uint64_t(0))
        m_value = value;
    else if (id == 0)
        m_itemsA.clear();
    else
        m_itemsA[id] = value;
    return 0;
}

HRESULT CRoportInfor::SetItemB(uint32_t idLow, uint32_t idHigh, int value) {
    const uint64_t id = (uint64_t(idHigh) << 32) | idLow;
    std::lock_guard lock(m_lock);
    // Here 0 and the all-ones id are ordinary keys. Setting an id again replaces its value.
    m_itemsB[id] = value;
    return 0;
}

uint32_t ReportMessage(const char16_t* name) {
    return name ? platform::registerMessageName(QString::fromUtf16(name)) : 0;
}

void RegisterReportMessages() {
    for (const char16_t* name :
         {palvoro::kReportAudioVolume, palvoro::kReportMicVolume, palvoro::kReportVideoInfor,
          palvoro::kReportSystemVolumeSeting, palvoro::kReportMicVolumeSeting, palvoro::kReportFilePlayPosition})
        ReportMessage(name);
}

namespace {
// Registered as the library loads, so a host that registers the same names later (in any order)
// gets the numbers this library posts.
[[maybe_unused]] const bool g_reportMessagesRegistered = (RegisterReportMessages(), true);
} // namespace
