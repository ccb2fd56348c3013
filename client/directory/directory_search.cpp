/*
 * Answers the search box from an index of one- and two-character pieces. Adding an entry folds its
 * six searchable texts, files their pieces under the entry's number and appends the texts to
 * buffers for later checking. A search runs the six tests in order, lets the first that succeeds
 * claim an entry, then puts the hits in name order. Entries, texts, postings and scratch marks all
 * share the entry number, so they must grow and be cleared together. Results hold entry numbers
 * too and are expanded into copies or HTML only on demand.
 */
#include "directory/directory_search.h"

#include "directory/element.h"

#include <algorithm>
#include <numeric>

namespace {

const QString kDash = QStringLiteral("-");
// In upper case because it is removed after folding. Every occurrence goes, not just one at the
// end: "X.COM.CN" becomes "X.CN".
const QString kDotCom = QStringLiteral(".COM");

QString withoutAll(QString text, const QString& piece) {
    return text.remove(piece);
}

} // namespace

QString DirectorySearch::ToUpperUnits(const QString& text) {
    QString out = text;
    // Half of a surrogate pair has no case of its own, so characters beyond the 16-bit range match
    // only as typed.
    for (QChar& c : out) {
        if (!c.isSurrogate())
            c = QChar(char16_t(QChar::toUpper(char32_t(c.unicode()))));
    }
    return out;
}

int DirectorySearch::CompareNoCase(const QString& a, const QString& b) {
    // The common length decides first, then the shorter name leads: "ab" against "ABC" is equal
    // for two units and gives -1.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].isSurrogate() ? a[i].unicode() : char16_t(QChar::toLower(char32_t(a[i].unicode())));
        const char16_t y = b[i].isSurrogate() ? b[i].unicode() : char16_t(QChar::toLower(char32_t(b[i].unicode())));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void DirectorySearch::AddEntry(const QString& name, const QString& pinyin, const QString& workPhone,
                               const QString& mobile, const QString& qq, const QString& email, int32_t uid) {
    CACSearchData entry;
    entry.m_name = name;
    entry.m_pinyin = pinyin;
    entry.m_workPhone = workPhone;
    entry.m_mobile = mobile;
    entry.m_qq = qq;
    entry.m_email = email;
    entry.m_uid = uid;
    // The entry's number is its index. It is stored in postings, ranks and hits, so entries may be
    // appended but not moved or removed singly.
    const auto id = int32_t(m_entries.size());
    m_entries.push_back(entry);

    // In the order of the tests.
    std::array<QString, kTests> fields = {ToUpperUnits(name),   ToUpperUnits(pinyin),
                                          ToUpperUnits(mobile), withoutAll(ToUpperUnits(workPhone), kDash),
                                          ToUpperUnits(qq),     withoutAll(ToUpperUnits(email), kDotCom)};
    std::vector<uint64_t> keys;
    // Each field gets keys for its single units and adjacent pairs. "ANNA" yields A, N, N, A and
    // AN, NN, NA; after duplicates are dropped, five keys remain, so the entry's number enters
    // each posting once.
    for (int f = 0; f < kTests; ++f) {
        const QString& text = fields[size_t(f)];
        keys.clear();
        for (qsizetype i = 0; i < text.size(); ++i) {
            keys.push_back(gramKey(f, text[i].unicode(), 0, false));
            if (i + 1 < text.size())
                keys.push_back(gramKey(f, text[i].unicode(), text[i + 1].unicode(), true));
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // Entries are numbered upward, so every posting stays sorted.
        for (uint64_t key : keys)
            m_index[key].push_back(id);
    }
    // Each start is also the end of the text before it. After "AB" and an empty text the starts
    // are 0, 2, 2, so fieldText finds the length of every entry, the last one included.
    for (int f = 0; f < kTests; ++f) {
        FieldTexts& t = m_texts[size_t(f)];
        const QString& text = fields[size_t(f)];
        t.text.insert(t.text.end(), text.utf16(), text.utf16() + text.size());
        t.start.push_back(uint32_t(t.text.size()));
    }
    m_firstTest.push_back(None);
    // An emptied rank list marks the name order as stale; prepareOrder rebuilds it when a search
    // next needs it.
    m_rank.clear();
    m_byRank.clear();
}

void DirectorySearch::ClearEntries() {
    m_entries.clear();
    for (FieldTexts& t : m_texts) {
        t.text.clear();
        // The leading 0 must stay: it is where the text of the next first entry begins.
        t.start.assign(1, 0);
    }
    m_index.clear();
    m_rank.clear();
    m_byRank.clear();
    m_firstTest.clear();
    m_marked.clear();
    // Hits refer to entries by number and would point at nothing once the entries are gone.
    m_results.clear();
    m_resultCount = 0;
}

// For a pair, the text must have a unit after `at`. Null means that no entry holds the piece in
// this field.
const DirectorySearch::Posting* DirectorySearch::posting(int field, const QString& text, int at, bool pair) const {
    const auto it = m_index.find(gramKey(field, text[at].unicode(), pair ? text[at + 1].unicode() : char16_t(0), pair));
    return it == m_index.end() ? nullptr : &it->second;
}

void DirectorySearch::markField(int field, const QString& query, uint8_t test) {
    // Only the first test to reach an entry is recorded, which is why Search must call the fields
    // in test order. The check also keeps each number in the marked list once.
    auto mark = [&](int32_t id) {
        if (m_firstTest[size_t(id)] == None) {
            m_firstTest[size_t(id)] = test;
            m_marked.push_back(id);
        }
    };
    // An empty text is found in every text, also in an empty one.
    if (query.isEmpty()) {
        // This happens when the typed text is nothing but the dropped piece: "-" leaves an empty
        // work phone query, so every entry not yet claimed by name, pinyin or mobile is marked by
        // work phone.
        for (int32_t id = 0; id < int32_t(m_entries.size()); ++id)
            mark(id);
        return;
    }
    // One or two units: the index answers exactly.
    if (query.size() <= 2) {
        if (const Posting* p = posting(field, query, 0, query.size() == 2))
            for (int32_t id : *p)
                mark(id);
        return;
    }
    // Longer: every entry that holds the text holds each of its pairs; take the entries that
    // hold the two rarest pairs and check them.
    const Posting* rarest = nullptr;
    const Posting* second = nullptr;
    for (int i = 0; i + 1 < query.size(); ++i) {
        const Posting* p = posting(field, query, i, true);
        // One pair that no entry holds rules out the whole text.
        if (!p)
            return;
        // A pair that occurs twice, as AN does in "ANAN", returns the same posting. Taken as the
        // second one it would narrow nothing.
        if (p == rarest || p == second)
            continue;
        if (!rarest || p->size() < rarest->size()) {
            second = rarest;
            rarest = p;
        } else if (!second || p->size() < second->size()) {
            second = p;
        }
    }
    const std::u16string_view needle(reinterpret_cast<const char16_t*>(query.utf16()), size_t(query.size()));
    // Holding the pairs is not enough: "ABXBC" has both AB and BC but not "ABC", so the stored
    // text is searched. Entries claimed by an earlier test skip that work.
    auto check = [&](int32_t id) {
        if (m_firstTest[size_t(id)] == None && fieldText(field, id).find(needle) != std::u16string_view::npos)
            mark(id);
    };
    // All pairs of the query are the same, as in "AAA", so there is no other posting to intersect
    // with.
    if (!second) {
        for (int32_t id : *rarest)
            check(id);
        return;
    }
    // Both postings ascend, so one forward walk over each finds the common entries. An unsorted
    // posting would lose hits here.
    auto other = second->begin();
    for (int32_t id : *rarest) {
        while (other != second->end() && *other < id)
            ++other;
        if (other == second->end())
            break;
        if (*other == id)
            check(id);
    }
}

void DirectorySearch::prepareOrder() {
    // Equal sizes mean the order is current, because every change to the entries empties the
    // ranks.
    if (m_rank.size() == m_entries.size())
        return;
    m_byRank.resize(m_entries.size());
    std::iota(m_byRank.begin(), m_byRank.end(), 0);
    std::stable_sort(m_byRank.begin(), m_byRank.end(), [this](int32_t a, int32_t b) {
        return CompareNoCase(m_entries[size_t(a)].m_name, m_entries[size_t(b)].m_name) < 0;
    });
    // The inverse of the sorted list. For the names Cy, Al, Bo, the sorted list is 1, 2, 0 and the
    // ranks are 2, 0, 1.
    m_rank.resize(m_entries.size());
    for (size_t r = 0; r < m_byRank.size(); ++r)
        m_rank[size_t(m_byRank[r])] = int32_t(r);
}

int DirectorySearch::Search(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return -1;
    const QString query = ToUpperUnits(trimmed);
    // The dash and ".COM" are dropped for their own test only; the other tests see the text as
    // typed.
    const QString queries[kTests] = {query, query, query, withoutAll(query, kDash), query, withoutAll(query, kDotCom)};

    m_marked.clear();
    // The position in the query list plus one is the Test value, so the list, the fields in
    // AddEntry and the enum must keep the same order.
    for (int f = 0; f < kTests; ++f)
        markField(f, queries[f], uint8_t(f + 1));

    m_results.clear();
    m_results.reserve(m_marked.size());
    // Only the marked entries are reset, so clearing the scratch costs as much as the hits, not as
    // much as the directory.
    for (int32_t id : m_marked) {
        m_results.push_back({id, m_firstTest[size_t(id)]});
        m_firstTest[size_t(id)] = None;
    }
    m_resultCount = int(m_results.size());
    if (m_resultCount >= 2)
        SortResults();
    return 1;
}

void DirectorySearch::SortResults() {
    if (m_results.size() < 2)
        return;
    prepareOrder();
    // With 10000 entries, 1250 results are sorted and 1251 take the walk. The walk borrows the
    // scratch marks to carry each hit's test and sets them back to None for the next search.
    if (m_results.size() * 8 > m_entries.size()) {
        // Many results: walking the whole name order is cheaper than sorting them.
        for (const Hit& h : m_results)
            m_firstTest[size_t(h.entry)] = h.test;
        m_results.clear();
        for (int32_t id : m_byRank) {
            if (const uint8_t t = m_firstTest[size_t(id)]) {
                m_results.push_back({id, t});
                m_firstTest[size_t(id)] = None;
            }
        }
        return;
    }
    // Ranks are unique, so equal names still come out in entry order although this sort is not
    // stable.
    std::sort(m_results.begin(), m_results.end(),
              [this](const Hit& a, const Hit& b) { return m_rank[size_t(a.entry)] < m_rank[size_t(b.entry)]; });
}

// The index must be below the result count. A hit by name or pinyin sets none of the four flags,
// and BuildResultHtml then shows the department instead.
CACSearchData DirectorySearch::GetResult(int i) const {
    const Hit& h = m_results[size_t(i)];
    CACSearchData d = m_entries[size_t(h.entry)];
    d.m_byMobile = h.test == ByMobile;
    d.m_byWorkPhone = h.test == ByWorkPhone;
    d.m_byQQ = h.test == ByQQ;
    d.m_byEmail = h.test == ByEmail;
    return d;
}

CACSearchDataArray DirectorySearch::GetResults() const {
    CACSearchDataArray out;
    out.reserve(qsizetype(m_results.size()));
    for (int i = 0; i < int(m_results.size()); ++i)
        out.append(GetResult(i));
    return out;
}

QString DirectorySearch::BuildResultHtml(const std::function<const CElementUser*(int32_t)>& findUser) const {
    if (m_results.empty())
        return QString();
    QString html = QStringLiteral("<div id=\"area_user\"><div class=\"nav\" id=\"nav_user\">");
    html += QStringLiteral("<a href=\"javascript:;\"><i></i><span class=\"text\">用户</span><span class=\"count\" "
                           "style=\"display:block;\">%1</span></a></div>")
                .arg(m_resultCount);
    html += QStringLiteral("<div id=\"container_user\" class=\"container\">");
    for (int i = 0; i < int(m_results.size()); ++i) {
        const CACSearchData d = GetResult(i);
        const CElementUser* user = findUser ? findUser(d.m_uid) : nullptr;
        if (!user)
            continue;
        // The remark shows the field that matched; flag 0 asks for the department without those
        // above it. Name and remark are filled in by one call with two arguments, so a "%4" inside
        // a name is not taken for a placeholder.
        QString remark;
        if (d.m_byMobile)
            remark = user->GetMobile();
        else if (d.m_byWorkPhone)
            remark = user->GetWorkPhone();
        else if (d.m_byQQ)
            remark = user->GetQQ();
        else if (d.m_byEmail)
            remark = user->GetEmail();
        else
            user->GetDepartmentPath(remark, 0);
        // Names and contact fields come from the server: as text, never as markup.
        html +=
            QStringLiteral("<a class=\"item\" href=\"javascript:;\" onclick='external.OpenUser(\"%1\")'><i "
                           "class=\"%2\"></i><span class=\"subject\">%3</span><span class=\"remark\">(%4)</span></a>")
                .arg(d.m_uid)
                .arg(user->GetSex() == 1 ? QStringLiteral("female") : QStringLiteral("male"))
                .arg(d.m_name.toHtmlEscaped(), remark.toHtmlEscaped());
    }
    html += QStringLiteral("</div></div>");
    return html;
}
