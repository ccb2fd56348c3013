// Directory search as the user types: 50,000 generated users, queries typed one key at a time
// (names, pinyin initials, mobile digits, dashed work phones, e-mail), each keystroke timed up to
// the ordered results. The same keystrokes go through the plain pass over all users (upper-cased
// once beforehand, as the index is filled beforehand), the headline comparison, and through a
// QSortFilterProxyModel that applies the same six tests to keys made the same way and the same
// name order. Every result list of the
// index and the proxy is compared, outside the timed part, with the plain pass's; any difference
// stops the run.

#include "core/pinyin.h"
#include "directory/directory_search.h"

#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kUsers = 50000;

struct User {
    QString name, pinyin, work, mobile, qq, email;
    int uid;
};

const std::vector<User>& users() {
    static const std::vector<User> all = [] {
        // Common surnames and given-name characters, many with more than one reading.
        const QString surnames =
            QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘"
                           "于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦"
                           "邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤单解区仇朴查");
        const QString given = QStringLiteral("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂华文辉建玲晶红鹏飞斌宇浩"
                                             "凯欣雪梅琳乐长重行朝都还传省会奇和藏调系数薄参差");
        const char* domains[] = {"corp.com", "mail.cn", "oa.example.com", "qq.com"};
        QRandomGenerator rng(77);
        std::vector<User> out;
        out.reserve(kUsers);
        for (int i = 0; i < kUsers; ++i) {
            User u;
            u.name = surnames[rng.bounded(surnames.size())];
            const int len = rng.bounded(2) + 1;
            for (int k = 0; k < len; ++k)
                u.name += given[rng.bounded(given.size())];
            u.pinyin = GetPinyinInitials(u.name);
            u.work = QStringLiteral("0%1-%2-%3")
                         .arg(rng.bounded(10, 99))
                         .arg(rng.bounded(1000, 9999))
                         .arg(rng.bounded(1000, 9999));
            u.mobile = QStringLiteral("1%1%2").arg(rng.bounded(30, 99)).arg(rng.bounded(10000000, 99999999));
            u.qq = QString::number(rng.bounded(100000, 999999999));
            u.email = QStringLiteral("user%1@%2").arg(i).arg(QLatin1String(domains[rng.bounded(4)]));
            u.uid = 10000 + i;
            out.push_back(u);
        }
        return out;
    }();
    return all;
}

const User& userOf(int32_t uid) {
    return users()[size_t(uid - users().front().uid)];
}

// Every prefix of a few typed texts taken from the users: what the search box sees key by key.
const std::vector<QString>& keystrokes() {
    static const std::vector<QString> all = [] {
        const auto& us = users();
        QRandomGenerator rng(5);
        std::vector<QString> typed;
        for (int n = 0; n < 6; ++n) {
            const User& u = us[size_t(rng.bounded(kUsers))];
            typed.push_back(u.name);
            typed.push_back(u.pinyin.section(QLatin1Char(','), 0, 0).toLower());
            typed.push_back(u.mobile.left(8));
            typed.push_back(u.work.left(9));
            typed.push_back(u.email.left(u.email.indexOf(QLatin1Char('@')) + 3));
        }
        std::vector<QString> out;
        for (const QString& t : typed)
            for (qsizetype k = 1; k <= t.size(); ++k)
                out.push_back(t.left(k));
        return out;
    }();
    return all;
}

// One result as the search box lists it: the user and the contact field it was found by (0 for the
// name and the pinyin initials, which the list does not tell apart).
struct Found {
    int32_t uid;
    int field;
    friend bool operator==(const Found&, const Found&) = default;
};

// The plain pass: every user in order, the six tests in order (name, pinyin initials, mobile, work
// phone without dashes, QQ, e-mail without ".COM", all upper case), the first that holds decides;
// then the results by name, equal names in the users' order.
std::vector<Found> bruteForce(const QString& typed) {
    struct Upper {
        QString name, pinyin, mobile, work, qq, email;
    };
    static const std::vector<Upper> upper = [] {
        std::vector<Upper> out;
        for (const User& u : users())
            out.push_back({DirectorySearch::ToUpperUnits(u.name), DirectorySearch::ToUpperUnits(u.pinyin),
                           DirectorySearch::ToUpperUnits(u.mobile),
                           DirectorySearch::ToUpperUnits(u.work).remove(QLatin1Char('-')),
                           DirectorySearch::ToUpperUnits(u.qq),
                           DirectorySearch::ToUpperUnits(u.email).remove(QStringLiteral(".COM"))});
        return out;
    }();
    const QString q = DirectorySearch::ToUpperUnits(typed.trimmed());
    const QString withoutDash = QString(q).remove(QLatin1Char('-'));
    const QString withoutDotCom = QString(q).remove(QStringLiteral(".COM"));
    std::vector<size_t> hits;
    std::vector<int> fields(users().size(), 0);
    for (size_t i = 0; i < upper.size(); ++i) {
        const Upper& u = upper[i];
        int field = -1;
        if (u.name.contains(q) || u.pinyin.contains(q))
            field = 0;
        else if (u.mobile.contains(q))
            field = DirectorySearch::ByMobile;
        else if (u.work.contains(withoutDash))
            field = DirectorySearch::ByWorkPhone;
        else if (u.qq.contains(q))
            field = DirectorySearch::ByQQ;
        else if (u.email.contains(withoutDotCom))
            field = DirectorySearch::ByEmail;
        if (field >= 0) {
            hits.push_back(i);
            fields[i] = field;
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](size_t a, size_t b) {
        return DirectorySearch::CompareNoCase(users()[a].name, users()[b].name) < 0;
    });
    std::vector<Found> out;
    out.reserve(hits.size());
    for (size_t i : hits)
        out.push_back({users()[i].uid, fields[i]});
    return out;
}

// The plain pass's answer for every keystroke, computed once.
const std::vector<std::vector<Found>>& expected() {
    static const std::vector<std::vector<Found>> all = [] {
        std::vector<std::vector<Found>> out;
        for (const QString& q : keystrokes())
            out.push_back(bruteForce(q));
        return out;
    }();
    return all;
}

[[noreturn]] void mismatch(const char* who, const QString& query, size_t at, size_t got, size_t want) {
    std::fprintf(stderr,
                 "MISMATCH: %s for \"%s\" differs from the plain pass at result %zu (%zu results, %zu expected)\n", who,
                 query.toUtf8().constData(), at, got, want);
    std::abort();
}

// The search's list, entry by entry, against the plain pass.
void checkIndexed(const DirectorySearch& search, const QString& query, const std::vector<Found>& want) {
    const auto got = size_t(search.GetResultCount());
    for (size_t i = 0; i < std::min(got, want.size()); ++i) {
        const CACSearchData d = search.GetResult(int(i));
        const int field = d.m_byMobile      ? DirectorySearch::ByMobile
                          : d.m_byWorkPhone ? DirectorySearch::ByWorkPhone
                          : d.m_byQQ        ? DirectorySearch::ByQQ
                          : d.m_byEmail     ? DirectorySearch::ByEmail
                                            : 0;
        if (!(Found{d.m_uid, field} == want[i]))
            mismatch("index", query, i, got, want.size());
    }
    if (got != want.size())
        mismatch("index", query, std::min(got, want.size()), got, want.size());
}

size_t g_checkedLists = 0;

struct Stats {
    double median = 0, p99 = 0, mean = 0;
};

Stats summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    Stats s;
    s.median = us[us.size() / 2];
    s.p99 = us[std::min(us.size() - 1, size_t(double(us.size()) * 0.99))];
    for (double v : us)
        s.mean += v;
    s.mean /= double(us.size());
    return s;
}

Stats g_index, g_proxy, g_plain;

void report(benchmark::State& state, const Stats& s) {
    state.counters["keystrokes"] = double(keystrokes().size());
    state.counters["median_us"] = s.median;
    state.counters["p99_us"] = s.p99;
    state.counters["mean_us"] = s.mean;
}

void BM_IndexedSearchPerKeystroke(benchmark::State& state) {
    DirectorySearch search;
    users();
    const auto f0 = std::chrono::steady_clock::now();
    for (const User& u : users())
        search.AddEntry(u.name, u.pinyin, u.work, u.mobile, u.qq, u.email, u.uid);
    const double fillMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count();
    // The first search with two or more results puts the entries in name order once.
    const auto w0 = std::chrono::steady_clock::now();
    search.Search(QStringLiteral("1"));
    const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (const QString& q : keystrokes()) {
            const auto t0 = std::chrono::steady_clock::now();
            search.Search(q);
            benchmark::DoNotOptimize(search.GetResultCount());
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    // Every keystroke's list against the plain pass, in a pass of its own: reading 50,000 results
    // between two timed keystrokes would leave the next one a cold cache.
    for (size_t k = 0; k < keystrokes().size(); ++k) {
        search.Search(keystrokes()[k]);
        checkIndexed(search, keystrokes()[k], expected()[k]);
        ++g_checkedLists;
    }
    g_index = summarise(times);
    report(state, g_index);
    state.counters["fill_ms"] = fillMs;
    state.counters["first_search_ms"] = firstMs;
}
BENCHMARK(BM_IndexedSearchPerKeystroke)->Unit(benchmark::kMillisecond);

// The six tests and the name order as a proxy model would do them, on a model with one column
// per searched text. Like the plain pass, it compares with search keys made once when the model is
// filled (upper case, the work phone without dashes, the e-mail without ".COM"), kept in a role of
// each cell, so that a keystroke does no more than read them.
constexpr int kSearchKeyRole = Qt::UserRole + 1;

class SearchProxy : public QSortFilterProxyModel {
public:
    void setQuery(const QString& q) {
        m_q = DirectorySearch::ToUpperUnits(q.trimmed());
        m_q4 = QString(m_q).remove(QLatin1Char('-'));
        m_q6 = QString(m_q).remove(QStringLiteral(".COM"));
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (m_q.isEmpty())
            return false;
        auto key = [&](int column) { return sourceModel()->index(row, column, parent).data(kSearchKeyRole).toString(); };
        return key(0).contains(m_q) || key(1).contains(m_q) || key(2).contains(m_q) || key(3).contains(m_q4) ||
               key(4).contains(m_q) || key(5).contains(m_q6);
    }
    bool lessThan(const QModelIndex& a, const QModelIndex& b) const override {
        return DirectorySearch::CompareNoCase(a.data().toString(), b.data().toString()) < 0;
    }

private:
    QString m_q, m_q4, m_q6;
};

void BM_ProxyModelPerKeystroke(benchmark::State& state) {
    QStandardItemModel model(0, 6);
    for (const User& u : users()) {
        QList<QStandardItem*> row;
        const QString keys[] = {DirectorySearch::ToUpperUnits(u.name),
                                DirectorySearch::ToUpperUnits(u.pinyin),
                                DirectorySearch::ToUpperUnits(u.mobile),
                                DirectorySearch::ToUpperUnits(u.work).remove(QLatin1Char('-')),
                                DirectorySearch::ToUpperUnits(u.qq),
                                DirectorySearch::ToUpperUnits(u.email).remove(QStringLiteral(".COM"))};
        int column = 0;
        for (const QString* t : {&u.name, &u.pinyin, &u.mobile, &u.work, &u.qq, &u.email}) {
            row.append(new QStandardItem(*t));
            row.back()->setData(keys[column++], kSearchKeyRole);
        }
        row.front()->setData(u.uid, Qt::UserRole);
        model.appendRow(row);
    }
    SearchProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    proxy.sort(0);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (size_t k = 0; k < keystrokes().size(); ++k) {
            const QString& q = keystrokes()[k];
            const auto t0 = std::chrono::steady_clock::now();
            proxy.setQuery(q);
            benchmark::DoNotOptimize(proxy.rowCount());
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            // The baseline must do the same work: the same users in name order (the proxy's sort
            // may put equal names in another order).
            const std::vector<Found>& want = expected()[k];
            const auto got = size_t(proxy.rowCount());
            std::vector<int32_t> gotUids, wantUids;
            for (size_t i = 0; i < std::min(got, want.size()); ++i) {
                gotUids.push_back(proxy.index(int(i), 0).data(Qt::UserRole).toInt());
                wantUids.push_back(want[i].uid);
                if (userOf(gotUids.back()).name != userOf(want[i].uid).name)
                    mismatch("proxy", q, i, got, want.size());
            }
            std::sort(gotUids.begin(), gotUids.end());
            std::sort(wantUids.begin(), wantUids.end());
            if (got != want.size() || gotUids != wantUids)
                mismatch("proxy", q, std::min(got, want.size()), got, want.size());
            ++g_checkedLists;
        }
    }
    g_proxy = summarise(times);
    report(state, g_proxy);
}
BENCHMARK(BM_ProxyModelPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);

// The plain pass itself, timed keystroke by keystroke: what the index saves over reading every user.
void BM_PlainPassPerKeystroke(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (size_t k = 0; k < keystrokes().size(); ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::vector<Found> found = bruteForce(keystrokes()[k]);
            benchmark::DoNotOptimize(found.data());
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            // The same pass computed the lists the others are checked against.
            const std::vector<Found>& want = expected()[k];
            if (found != want) {
                const size_t at =
                    size_t(std::mismatch(found.begin(), found.end(), want.begin(), want.end()).first - found.begin());
                mismatch("plain pass", keystrokes()[k], at, found.size(), want.size());
            }
        }
    }
    g_plain = summarise(times);
    report(state, g_plain);
}
BENCHMARK(BM_PlainPassPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The plain pass's lists before any timing, so that they do not disturb it.
    expected();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The headline is the plain pass: the least any search over every user must do per keystroke.
    if (g_index.median > 0 && g_plain.median > 0)
        std::printf("per keystroke over %d users: index median %.1f us, p99 %.1f us; plain pass median %.1f us, "
                    "p99 %.1f us; the index median %.1fx, p99 %.1fx faster than the plain pass\n",
                    kUsers, g_index.median, g_index.p99, g_plain.median, g_plain.p99, g_plain.median / g_index.median,
                    g_plain.p99 / g_index.p99);
    if (g_index.median > 0 && g_proxy.median > 0)
        std::printf("proxy model (keys made once): median %.1f us, p99 %.1f us; the index median %.1fx, p99 %.1fx "
                    "faster\n",
                    g_proxy.median, g_proxy.p99, g_proxy.median / g_index.median, g_proxy.p99 / g_index.p99);
    std::printf("result lists checked against the plain pass: %zu, all equal\n", g_checkedLists);
    return 0;
}
