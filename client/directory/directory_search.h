#pragma once

// The directory search behind the search box: the list of all entries, the results of the last
// search with the contact field each matched by, and the HTML that lists them.
//
// A search keeps the meaning of a plain pass over all entries in order (name, pinyin initials,
// mobile, work phone without dashes, QQ, e-mail without ".COM"; the first test that succeeds
// decides) but answers from an index, so that a keystroke stays fast with tens of thousands of
// users: each field's one- and two-character pieces point to the entries that hold them.

#include "directory/ac_search_data.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

class CElementUser;

class DirectorySearch : public SearchEntrySink {
public:
    // The six tests in the order they are tried.
    enum Test : uint8_t { None = 0, ByName, ByPinyin, ByMobile, ByWorkPhone, ByQQ, ByEmail };
    static constexpr int kTests = 6;

    void AddEntry(const QString& name, const QString& pinyin, const QString& workPhone, const QString& mobile,
                  const QString& qq, const QString& email, int32_t uid) override;
    void ClearEntries() override;

    // 1 after a search; -1 when the text is empty after trimming (the last results stay).
    int Search(const QString& text);
    // Orders the results by name, ignoring case; equal names keep the order of the entries.
    void SortResults();

    int GetEntryCount() const { return int(m_entries.size()); }
    const CACSearchData& GetEntry(int i) const { return m_entries[size_t(i)]; }
    int GetResultCount() const { return m_resultCount; }
    // A copy of result i with its match flags.
    CACSearchData GetResult(int i) const;
    CACSearchDataArray GetResults() const;
    // The result list for the popup's page; "" without results. `findUser` answers as
    // FindUserById on the organisation's unit.
    QString BuildResultHtml(const std::function<const CElementUser*(int32_t)>& findUser) const;

    // The upper-casing of the search: each UTF-16 unit by itself (lengths stay, so "ß" stays "ß").
    static QString ToUpperUnits(const QString& text);
    // Name order of the result list: unit by unit with each unit lower-cased, a name that
    // extends another after it. <0, 0, >0.
    static int CompareNoCase(const QString& a, const QString& b);

private:
    struct Hit {
        int32_t entry;
        uint8_t test;
    };
    using Posting = std::vector<int32_t>;

    static uint64_t gramKey(int field, char16_t a, char16_t b, bool pair) {
        return (uint64_t(field) << 33) | (uint64_t(pair) << 32) | (uint32_t(a) << 16) | b;
    }
    const Posting* posting(int field, const QString& text, int at, bool pair) const;
    void markField(int field, const QString& query, uint8_t test);
    void prepareOrder();

    std::vector<CACSearchData> m_entries;
    // The six texts of every entry as the tests compare them (upper case, dashes and ".COM"
    // gone), one buffer per test: checking many candidates then reads memory in order.
    struct FieldTexts {
        std::vector<char16_t> text;
        std::vector<uint32_t> start{0};
    };
    std::array<FieldTexts, kTests> m_texts;
    std::u16string_view fieldText(int field, int32_t id) const {
        const FieldTexts& t = m_texts[size_t(field)];
        return std::u16string_view(t.text.data() + t.start[size_t(id)], t.start[size_t(id) + 1] - t.start[size_t(id)]);
    }
    std::unordered_map<uint64_t, Posting> m_index;
    // Place of each entry in name order; empty until the first search after entries changed.
    std::vector<int32_t> m_rank;
    std::vector<int32_t> m_byRank;

    std::vector<uint8_t> m_firstTest; // scratch, all None between searches
    std::vector<int32_t> m_marked;
    std::vector<Hit> m_results;
    int m_resultCount = 0;
};
