#pragma once

// One searchable directory entry: the texts a typed search is matched against, and which
// contact field matched.

#include <QList>
#include <QString>
#include <cstdint>

class CACSearchData {
public:
    QString m_name;
    QString m_pinyin; // every combination of the name's pinyin initials, joined by ","
    QString m_workPhone;
    QString m_mobile;
    QString m_qq;
    QString m_email;
    int32_t m_uid = 0;
    int32_t m_byMobile = 0;
    int32_t m_byWorkPhone = 0;
    int32_t m_byQQ = 0;
    int32_t m_byEmail = 0;

    friend bool operator==(const CACSearchData&, const CACSearchData&) = default;
};

using CACSearchDataArray = QList<CACSearchData>;

// Where the directory's search entries go: the search box, or whatever stands in for it.
class SearchEntrySink {
public:
    virtual ~SearchEntrySink() = default;
    virtual void AddEntry(const QString& name, const QString& pinyin, const QString& workPhone, const QString& mobile,
                          const QString& qq, const QString& email, int32_t uid) = 0;
    virtual void ClearEntries() = 0;
    // Hides what the box shows of its results; nothing where nothing is shown.
    virtual void HidePopups() {}
};
