// Directory search as the user types: 50,000 generated users, queries typed one key at a time
// (names, pinyin initials, mobile digits, dashed work phones, e-mail), each keystroke timed up to
// the ordered results. The same keystrokes go through a QSortFilterProxyModel that applies the
// same six tests and the same name order, for comparison.

#include "core/pinyin.h"
#include "directory/directory_search.h"

#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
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

Stats g_index, g_proxy;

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
    g_index = summarise(times);
    report(state, g_index);
    state.counters["fill_ms"] = fillMs;
    state.counters["first_search_ms"] = firstMs;
}
BENCHMARK(BM_IndexedSearchPerKeystroke)->Unit(benchmark::kMillisecond);

// The six tests and the name order as a proxy model would do them, on a model with one column
// per searched text.
class SearchProxy : public QSortFilterProxyModel {
public:
    void setQuery(const QString& q) {
        m_q = q.trimmed().toUpper();
        m_q4 = QString(m_q).remove(QLatin1Char('-'));
        m_q6 = QString(m_q).remove(QStringLiteral(".COM"));
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (m_q.isEmpty())
            return false;
        auto text = [&](int column) { return sourceModel()->index(row, column, parent).data().toString().toUpper(); };
        return text(0).contains(m_q) || text(1).contains(m_q) || text(2).contains(m_q) ||
               text(3).remove(QLatin1Char('-')).contains(m_q4) || text(4).contains(m_q) ||
               text(5).remove(QStringLiteral(".COM")).contains(m_q6);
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
        for (const QString* t : {&u.name, &u.pinyin, &u.mobile, &u.work, &u.qq, &u.email})
            row.append(new QStandardItem(*t));
        model.appendRow(row);
    }
    SearchProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    proxy.sort(0);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (const QString& q : keystrokes()) {
            const auto t0 = std::chrono::steady_clock::now();
            proxy.setQuery(q);
            benchmark::DoNotOptimize(proxy.rowCount());
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    g_proxy = summarise(times);
    report(state, g_proxy);
}
BENCHMARK(BM_ProxyModelPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_index.median > 0 && g_proxy.median > 0)
        std::printf(
            "per keystroke over %d users: index median %.1f us, p99 %.1f us; proxy median %.1f us, p99 %.1f us; "
            "median %.0fx, p99 %.0fx faster\n",
            kUsers, g_index.median, g_index.p99, g_proxy.median, g_proxy.p99, g_proxy.median / g_index.median,
            g_proxy.p99 / g_index.p99);
    return 0;
}
