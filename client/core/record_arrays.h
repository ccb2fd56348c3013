#pragma once

// Arrays of directory records in insertion order. An array does not own its records: whoever
// holds the array deletes them (DeleteAll) before emptying it.

#include "core/cust_record.h"

#include <QList>
#include <QString>

namespace platform {
class ArchiveReader;
class ArchiveWriter;
} // namespace platform

template <class Record> class CRecordArray {
public:
    qsizetype GetSize() const { return m_records.size(); }
    Record* GetAt(qsizetype i) const { return m_records.at(i); }
    // Appends and returns the new index.
    qsizetype Add(Record* record) {
        m_records.append(record);
        return m_records.size() - 1;
    }
    void RemoveAll() { m_records.clear(); }
    // For the holder: deletes every record, then empties the array.
    void DeleteAll() {
        qDeleteAll(m_records);
        m_records.clear();
    }
    const QList<Record*>& Records() const { return m_records; }

protected:
    void StoreRecords(platform::ArchiveWriter& ar) const;
    bool LoadRecords(platform::ArchiveReader& ar);

    QList<Record*> m_records;
};

class CUserRecordArray : public CRecordArray<CUserRecord> {
public:
    const QString& GetVersion() const { return m_version; }
    void SetVersion(const QString& version) { m_version = version; }

    CUserRecord* FindByUid(int32_t uid) const;
    // Empties `out`, then appends every record whose name contains `text` (case-sensitive).
    void FilterByName(const QString& text, CUserRecordArray& out) const;

    // Archive form: version text, count, then each user. Loading appends new records; a torn
    // archive keeps the whole records read before the tear and returns false.
    void Serialize(platform::ArchiveWriter& ar) const;
    bool Serialize(platform::ArchiveReader& ar);

private:
    QString m_version = QStringLiteral("1234");
};

class CDepartmentRecordArray : public CRecordArray<CDepartmentRecord> {
public:
    // The organisation update time of the stored directory, compared at login.
    const QString& GetUpdateTime() const { return m_updateTime; }
    void SetUpdateTime(const QString& time) { m_updateTime = time; }
    const QString& GetUnitName() const { return m_unitName; }
    void SetUnitName(const QString& name) { m_unitName = name; }

    CDepartmentRecord* FindById(int32_t id) const;
    // Appends (without emptying `out`) every department whose parent is `parentId`, in array order.
    void GetChildren(int32_t parentId, CDepartmentRecordArray& out) const;
    // Appends every department below `id`, each right before its own sub-tree. A department that
    // is its own ancestor is listed once, not followed round the loop.
    void GetDescendants(int32_t id, CDepartmentRecordArray& out) const;

    // Archive form: update time, unit name, count, then each department.
    void Serialize(platform::ArchiveWriter& ar) const;
    bool Serialize(platform::ArchiveReader& ar);

private:
    QString m_updateTime;
    QString m_unitName;
};

class CGroupRecordArray : public CRecordArray<CGroupRecord> {
public:
    CGroupRecord* FindById(int32_t id) const;
};

// A comma list ("1,2,3") holds a value when ",list," contains ",value," (case-sensitive, no
// trimming). An empty list holds nothing.
bool CommaListContains(const QString& list, const QString& value);
