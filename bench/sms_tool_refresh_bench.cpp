// The message manager's reload of its tree over 50,000 users in 2,000 departments, beside merely
// loading the same departments and users from the database in the same run, and beside a plain
// build of the same tree from the loaded records: every item made and put under its department,
// then each department's children ordered once by the manager's own order.

#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "platform/keyring.h"
#include "app/app.h"
#include "skin/tree_ctrl_bt.h"
#include "chat/sms_tool_dlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <unistd.h>

namespace {

// Fills a temporary user database with a generated organisation once, then times three kinds of
// work on it in each iteration. main builds the Directory and publishes it through g_directory,
// which the benchmark reads, so it must be set before the benchmarks run. Each timed build is
// checked by treeIsWhole outside the timed stretches, and a wrong tree marks the run as failed.
// The times are summed by hand and reported as averages and ratios in the counters.
constexpr int kDepartments = 2000;
constexpr int kUsers = 50000;
constexpr int kRoot = 1;

struct Directory {
    // Declared before app so that it is destroyed after it: the history folder still exists while
    // the application shuts down.
    QTemporaryDir dir;
    std::unique_ptr<CvantrelProApp> app;

    Directory() {
        app = std::make_unique<CvantrelProApp>();
        app->GetClientData().SetUid(999999);
        app->m_setup.m_historyFolder = dir.path();
        app->Directory().SetUnitId(kRoot);
        app->OpenUserDatabase();
        CDepartmentRecordArray depts;
        for (int i = 0; i < kDepartments; ++i) {
            auto* d = new CDepartmentRecord;
            d->SetId(10 + i);
            d->SetName(QStringLiteral("部门%1").arg(i));
            // Fifty at the top, the others forty to a parent below them.
            d->SetParentId(i < 50 ? kRoot : 10 + (i - 50) / 40);
            depts.Add(d);
        }
        CUserRecordArray users;
        for (int j = 0; j < kUsers; ++j) {
            auto* u = new CUserRecord;
            u->SetUid(100000 + j);
            u->SetName(QStringLiteral("用户%1").arg(j));
            // 7919 shares no factor with 2000, so the users scatter in load order yet each
            // department gets exactly 25. User 1 goes to 10 + 7919 % 2000 = 1929. The largest
            // product, about 396 million, still fits an int.
            u->SetDeptId(10 + (j * 7919) % kDepartments);
            u->SetSex(j % 2);
            users.Add(u);
        }
        CQNSQLite::SaveOrganisation(depts, users, &app->GetDatabase());
        depts.DeleteAll();
        users.DeleteAll();
    }
};

// Every item counted, and each department's users ahead of its departments.
bool treeIsWhole(CTreeCtrlBT* tree) {
    int items = 0;
    bool ordered = true;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        ++items;
        bool seenDepartment = false;
        for (int i = 0; i < item->childCount(); ++i) {
            const CCustRecord* r = CSmsToolDlg::ItemRecord(item->child(i));
            if (r && r->GetKind() == CCustRecord::KindDepartment)
                seenDepartment = true;
            else if (seenDepartment)
                ordered = false;
            walk(item->child(i));
        }
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i));
    // kRoot has no record of its own, so the expected total is 52000 with nothing added for it.
    return ordered && items == kDepartments + kUsers;
}

Directory* g_directory = nullptr;

void BM_RefreshBesideLoading(benchmark::State& state) {
    Directory& d = *g_directory;
    CppSQLite3DB* db = &d.app->GetDatabase();
    // One dialog serves all iterations, so from the second on Refresh meets a tree that an earlier
    // Refresh filled, while the plain build starts empty each time.
    CSmsToolDlg tool(d.app->SmsToolContext());
    double loadMs = 0, refreshMs = 0, plainMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        CDepartmentRecordArray depts;
        CUserRecordArray users;
        CQNSQLite::LoadDepartments(db, depts);
        CQNSQLite::LoadUsers(db, users, 0, 999999);
        benchmark::DoNotOptimize(depts.GetSize() + users.GetSize());
        loadMs += double(t.nsecsElapsed()) / 1e6;

        t.restart();
        tool.Refresh();
        refreshMs += double(t.nsecsElapsed()) / 1e6;
        if (!treeIsWhole(tool.Tree()))
            state.SkipWithError("the tree is not whole");

        // The plain build of the same tree from the records just loaded.
        t.restart();
        CTreeCtrlBT tree;
        QHash<int32_t, QTreeWidgetItem*> items;
        // All department items are made before any is attached, so a child may be loaded ahead of
        // its parent.
        for (CDepartmentRecord* r : depts.Records()) {
            auto* item = new QTreeWidgetItem(QStringList(r->GetName()));
            item->setData(0, Qt::UserRole + 0x4B2, QVariant::fromValue(quintptr(r)));
            items.insert(r->GetId(), item);
        }
        for (CDepartmentRecord* r : depts.Records()) {
            // Parent id 1 is not in the hash, so value() gives null and the fifty top departments
            // become top-level items.
            if (QTreeWidgetItem* parent = items.value(r->GetParentId()))
                parent->addChild(items.value(r->GetId()));
            else
                tree.addTopLevelItem(items.value(r->GetId()));
        }
        for (CUserRecord* u : users.Records()) {
            QTreeWidgetItem* parent = items.value(u->GetDeptId());
            auto* item = new QTreeWidgetItem(QStringList(u->GetName() + QStringLiteral("   ")));
            item->setData(0, Qt::UserRole + 0x4B2, QVariant::fromValue(quintptr(u)));
            parent->addChild(item);
        }
        // The hash holds departments only, which are the items with children. Its arbitrary order
        // does no harm, as each child list is sorted on its own.
        for (QTreeWidgetItem* parent : std::as_const(items)) {
            QList<QTreeWidgetItem*> children = parent->takeChildren();
            std::stable_sort(children.begin(), children.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
                return CSmsToolDlg::CompareItems(CSmsToolDlg::ItemRecord(a), CSmsToolDlg::ItemRecord(b)) < 0;
            });
            parent->addChildren(children);
        }
        plainMs += double(t.nsecsElapsed()) / 1e6;
        if (!treeIsWhole(&tree))
            state.SkipWithError("the plain tree is not whole");
        // The items carry bare record pointers, so they go before the records do.
        tree.clear();
        depts.DeleteAll();
        users.DeleteAll();
    }
    const double n = double(state.iterations());
    state.counters["load_ms"] = loadMs / n;
    state.counters["refresh_ms"] = refreshMs / n;
    // A ratio of sums over the iterations, not a mean of each iteration's ratio.
    state.counters["refresh_per_load"] = loadMs > 0 ? refreshMs / loadMs : 0;
    state.counters["plain_build_ms"] = plainMs / n;
    // The refresh beside loading and building the same tree plainly.
    state.counters["refresh_per_load_and_plain_build"] = loadMs + plainMs > 0 ? refreshMs / (loadMs + plainMs) : 0;
}
// The library's own time covers the whole loop body, including the checks and clean-up; the
// counters hold the separate figures.
BENCHMARK(BM_RefreshBesideLoading)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to run as root with its sandbox on. A value already set in the environment
    // is kept.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt requires this attribute to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
    {
        // The inner scope ends the client application while qapp and the in-memory keyring are
        // still there.
        Directory directory;
        g_directory = &directory;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        g_directory = nullptr;
    }
    platform::setKeyring(nullptr);
    return 0;
}
