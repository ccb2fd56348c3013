/*
 * Searches directory records and moves them to and from an archive. The array classes handle their
 * own text fields first and leave the count and the records to StoreRecords and LoadRecords, so
 * both directions must keep the same order. Search results share their record pointers with the
 * searched array, so only one of the two may delete them.
 */
#include "core/record_arrays.h"

#include "platform/archive.h"

#include <QSet>

template <class Record> void CRecordArray<Record>::StoreRecords(platform::ArchiveWriter& ar) const {
    ar.i32(static_cast<int32_t>(m_records.size()));
    for (Record* r : m_records)
        r->Serialize(ar);
}

template <class Record> bool CRecordArray<Record>::LoadRecords(platform::ArchiveReader& ar) {
    int32_t count = 0;
    if (!ar.i32(count))
        return false;
    // A negative count runs no pass and, like zero, loads nothing and succeeds.
    for (int32_t i = 0; i < count; ++i) {
        auto* r = new Record;
        if (!r->Serialize(ar)) {
            delete r; // nothing half-read is added
            return false;
        }
        Add(r);
    }
    return true;
}

// The template bodies are defined here and not in the header, so other files can link only to the
// record types instantiated here; CGroupRecord is not among them.
template class CRecordArray<CUserRecord>;
template class CRecordArray<CDepartmentRecord>;

CUserRecord* CUserRecordArray::FindByUid(int32_t uid) const {
    for (CUserRecord* r : m_records) {
        if (r->GetUid() == uid)
            return r;
    }
    return nullptr;
}

void CUserRecordArray::FilterByName(const QString& text, CUserRecordArray& out) const {
    // `out` must be another array than this one, or the scan below finds nothing. An empty text
    // matches every name.
    out.RemoveAll();
    for (CUserRecord* r : m_records) {
        if (r->GetName().contains(text, Qt::CaseSensitive))
            out.Add(r);
    }
}

void CUserRecordArray::Serialize(platform::ArchiveWriter& ar) const {
    ar.text(m_version);
    StoreRecords(ar);
}

bool CUserRecordArray::Serialize(platform::ArchiveReader& ar) {
    return ar.text(m_version) && LoadRecords(ar);
}

CDepartmentRecord* CDepartmentRecordArray::FindById(int32_t id) const {
    for (CDepartmentRecord* r : m_records) {
        if (r->GetId() == id)
            return r;
    }
    return nullptr;
}

void CDepartmentRecordArray::GetChildren(int32_t parentId, CDepartmentRecordArray& out) const {
    for (CDepartmentRecord* r : m_records) {
        if (r->GetParentId() == parentId)
            out.Add(r);
    }
}

namespace {

void appendDescendants(const QList<CDepartmentRecord*>& all, int32_t id, CDepartmentRecordArray& out,
                       QSet<const CDepartmentRecord*>& listed) {
    for (CDepartmentRecord* r : all) {
        // With 1 under 2 and 2 under 1, asking for 1 lists 2, then 1, and stops because 2 is
        // already listed.
        if (r->GetParentId() != id || listed.contains(r))
            continue;
        listed.insert(r);
        out.Add(r);
        appendDescendants(all, r->GetId(), out, listed);
    }
}

} // namespace

void CDepartmentRecordArray::GetDescendants(int32_t id, CDepartmentRecordArray& out) const {
    QSet<const CDepartmentRecord*> listed;
    appendDescendants(m_records, id, out, listed);
}

void CDepartmentRecordArray::Serialize(platform::ArchiveWriter& ar) const {
    ar.text(m_updateTime);
    ar.text(m_unitName);
    StoreRecords(ar);
}

bool CDepartmentRecordArray::Serialize(platform::ArchiveReader& ar) {
    return ar.text(m_updateTime) && ar.text(m_unitName) && LoadRecords(ar);
}

CGroupRecord* CGroupRecordArray::FindById(int32_t id) const {
    for (CGroupRecord* r : m_records) {
        if (r->GetId() == id)
            return r;
    }
    return nullptr;
}

bool CommaListContains(const QString& list, const QString& value) {
    if (list.isEmpty())
        return false;
    const QString comma(QLatin1Char(','));
    // The added commas rule out partial matches: "12" is not found in "1,123". An empty value
    // matches an empty entry, as in "1,,2".
    return (comma + list + comma).contains(comma + value + comma, Qt::CaseSensitive);
}
