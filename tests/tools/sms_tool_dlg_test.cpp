// The message manager over a real user database in a throw-away folder: the tree it builds, the
// history it shows for a chosen user, its search key, and the export of every user's history
// into one archive each, with its progress bar, its file names and its failures.

#include "chat/sms_tool_dlg.h"

#include "app/app.h"
#include "chat/history.h"
#include "core/app_messages.h"
#include "core/history_export.h"
#include "core/history_search_index.h"
#include "core/mhtml_writer.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_language.h"
#include "platform/keyring.h"
#include "platform/messages.h"
#include "skin/skin_btn.h"
#include "skin/top_button.h"
#include "skin/tree_ctrl_bt.h"
#include "support/screenshot.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "tools/chinese_texts.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Runs the message manager against a database that the application object opens in a temporary
// folder. Tests write departments, users and history first and then call open(), since the tree is
// built from what is stored; later changes reach it through Refresh(). SetUp replaces the folder
// chooser, and open() the message and export error outlets, so that answers come from fields,
// texts land in lists and nothing waits for a person. TearDown undoes this in an order that lets
// the dialog go before the database it reads.
constexpr int kRootId = 100;

// The name is UTF-8. The department need not exist: 99 stands for one that is not in the
// directory.
struct UserRow {
    int uid;
    const char* name;
    int dept;
    int sex;
};

// Records a value of the bar each time it paints, and whether the event loop ran meanwhile.
class PaintWatch : public QObject {
public:
    // The watch is local to a test while the bar lives until TearDown; Qt drops an event filter by
    // itself when the filter object is destroyed.
    explicit PaintWatch(QProgressBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        // Repaints of an unchanged value are left out, so the list shows the steps of the bar and
        // not how often the window system asked for a paint. The isEmpty() test comes first
        // because last() needs an element.
        if (o == m_bar && e->type() == QEvent::Paint && (values.isEmpty() || values.last() != m_bar->value())) {
            values << m_bar->value();
            // Grows together with values, so the same index in both lists means the same paint.
            // Without a flag to look at it records false.
            loopRanDuring << (loopRan && *loopRan);
        }
        // Lets the event go on to the bar, which still has to paint itself.
        return false;
    }
    QList<int> values;
    QList<bool> loopRanDuring;
    // Points to a flag owned by the test, which has to outlive the watching; null when the test
    // does not ask about the event loop.
    bool* loopRan = nullptr;

private:
    QProgressBar* m_bar;
};

struct SmsTool : ::testing::Test {
    testsupport::TempProgramFolder folder;
    QTemporaryDir out;
    std::unique_ptr<CvantrelProApp> app;
    // Turns null if the dialog is destroyed earlier, so the delete in TearDown is then harmless.
    QPointer<CSmsToolDlg> tool;
    QStringList messages;
    QStringList exportErrors;
    CSmsToolDlg::FolderChooserFn savedChooser;
    QStringList chooserCalls;
    // The chooser's answer; empty stands for a cancelled choice.
    QString chosen;

    void SetUp() override {
        // Set before the application object exists, so keys are kept in memory from its first use
        // on.
        platform::setKeyring(std::make_unique<platform::MemoryKeyring>());
        app = std::make_unique<CvantrelProApp>();
        app->GetClientData().SetUid(1);
        // User, folders and unit id are all set before OpenUserDatabase(), so that the database is
        // opened for user 1 under the temporary folder.
        app->m_setup.m_historyFolder = folder.root() + QStringLiteral("/db");
        app->m_setup.m_fileFolder = folder.root() + QStringLiteral("/received");
        QDir().mkpath(app->m_setup.m_historyFolder);
        app->Directory().SetUnitId(kRootId);
        app->OpenUserDatabase();
        // The chooser is shared by all dialogs of the class and outlives the test, so the former
        // one is kept for TearDown.
        savedChooser = CSmsToolDlg::FolderChooser();
        CSmsToolDlg::FolderChooser() = [this](QWidget* owner, const QString& title, const QString& start) {
            // Joined as title|start folder|1, where the final 1 says that the dialog was passed as
            // owner and 0 that it was not.
            chooserCalls << QStringLiteral("%1|%2|%3").arg(title, start).arg(owner == tool.data());
            return chosen;
        };
    }
    void TearDown() override {
        // The dialog goes first, as it works on the database. The search index is told to forget
        // that database while db() can still give its address, and only then does the application
        // object go.
        delete tool.data();
        HistorySearchIndex::Forget(&db());
        CSmsToolDlg::FolderChooser() = savedChooser;
        app.reset();
        platform::setKeyring(nullptr);
    }
    CppSQLite3DB& db() { return app->GetDatabase(); }

    // Departments: 研发部 (1) and 市场部 (3) under the unit, 测试组 (2) under 研发部.
    void writeOrganisation(const QList<UserRow>& users) {
        CDepartmentRecordArray depts;
        const struct {
            int id;
            const char* name;
            int parent;
        } rows[] = {{1, "研发部", kRootId}, {3, "市场部", kRootId}, {2, "测试组", 1}};
        for (const auto& r : rows) {
            auto* d = new CDepartmentRecord;
            d->SetId(r.id);
            d->SetName(QString::fromUtf8(r.name));
            d->SetParentId(r.parent);
            depts.Add(d);
        }
        CUserRecordArray list;
        for (const UserRow& r : users) {
            auto* u = new CUserRecord;
            u->SetUid(r.uid);
            u->SetName(QString::fromUtf8(r.name));
            u->SetDeptId(r.dept);
            u->SetSex(r.sex);
            list.Add(u);
        }
        CQNSQLite::SaveUnit(QStringLiteral("聿川科技"), QStringLiteral("2026-01-01"), 3, 100, &db());
        ASSERT_TRUE(CQNSQLite::SaveOrganisation(depts, list, &db()));
        // Emptied only after SaveOrganisation() has read the records.
        depts.DeleteAll();
        list.DeleteAll();
    }
    // 李四 has sex 0, which selects the other user picture, and 赵六 sits in department 99, which
    // writeOrganisation() does not create.
    void writeThreeUsers() { writeOrganisation({{10, "张三", 1, 1}, {11, "李四", 1, 0}, {13, "赵六", 99, 1}}); }
    void open() {
        SmsToolServices services = app->SmsToolContext();
        // What a failed export tells goes to this test.
        services.exportContext = [this, made = services.exportContext] {
            // made is a copy of the application's own factory, taken before the member is
            // overwritten. The real context is thus kept whole except for its error outlet.
            HistoryExportContext context = made();
            context.showError = [this](const QString& text) { exportErrors << text; };
            return context;
        };
        tool = new CSmsToolDlg(services, nullptr);
        // Replaced before the window shows, so no message can open a box and hold up the test.
        tool->m_showMessage = [this](const QString& text) { messages << text; };
        tool->show();
        // Clicks and paints are only meaningful once the window is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
    }
    static QStringList texts(const QList<QTreeWidgetItem*>& items) {
        QStringList out;
        for (const QTreeWidgetItem* i : items)
            out << i->text(0);
        return out;
    }
    QList<QTreeWidgetItem*> topItems() const {
        QList<QTreeWidgetItem*> items;
        for (int i = 0; i < tool->Tree()->topLevelItemCount(); ++i)
            items << tool->Tree()->topLevelItem(i);
        return items;
    }
    static QList<QTreeWidgetItem*> children(QTreeWidgetItem* item) {
        QList<QTreeWidgetItem*> items;
        for (int i = 0; i < item->childCount(); ++i)
            items << item->child(i);
        return items;
    }
    QStringList exported(const QString& dir) const {
        // Hidden files count too, so a leftover starting with a dot would be noticed. sort() goes
        // by UTF-16 value, which puts 张 (5F20) before 李 (674E) and 赵 (8D75).
        QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    }
};

} // namespace

TEST_F(SmsTool, TreeListsUsersBeforeDepartmentsAndLeavesOutUsersOfUnknownDepartments) {
    writeThreeUsers();
    open();
    const QList<QTreeWidgetItem*> top = topItems();
    ASSERT_EQ(texts(top), (QStringList{"研发部", "市场部"}));
    const QList<QTreeWidgetItem*> rd = children(top[0]);
    // A user's item carries three blanks after the name, a department's none; comparisons of item
    // texts have to include them.
    EXPECT_EQ(texts(rd), (QStringList{"张三   ", "李四   ", "测试组"}));
    ASSERT_EQ(rd.size(), 3);
    EXPECT_EQ(CTreeCtrlBT::ItemImage(rd[0]), CSmsToolDlg::kImageUser);
    EXPECT_EQ(CTreeCtrlBT::ItemImage(rd[1]), CSmsToolDlg::kImageUserSexZero) << "SEX 0 takes picture 1";
    for (QTreeWidgetItem* d : {top[0], top[1], rd[2]})
        EXPECT_EQ(CTreeCtrlBT::ItemImage(d), 200);
    EXPECT_TRUE(children(top[1]).isEmpty());
    // 赵六's department is not in the directory: no item, but the record is there to export.
    EXPECT_EQ(tool->Users().GetSize(), 3);
    EXPECT_EQ(tool->Users().GetAt(2)->GetToolItem(), nullptr);
    // The item leads back to the very record in the user list, not to a copy.
    EXPECT_EQ(CSmsToolDlg::ItemRecord(rd[1]), tool->Users().GetAt(1));
    EXPECT_EQ(tool->Departments().GetUnitName(), QStringLiteral("聿川科技"));

    // The expand button opens and closes every department.
    tool->ExpandButton()->click();
    EXPECT_TRUE(top[0]->isExpanded() && top[1]->isExpanded() && rd[2]->isExpanded());
    tool->ExpandButton()->click();
    EXPECT_FALSE(top[0]->isExpanded() || rd[2]->isExpanded());
}

TEST_F(SmsTool, ChildrenOrderUsersFirstThenByPosition) {
    CUserRecord a, b;
    CDepartmentRecord d, e;
    a.SetPosition(1);
    b.SetPosition(2);
    // A user comes before a department whatever the positions. Two departments, or a missing
    // record on either side, give 0.
    const struct {
        const CCustRecord* left;
        const CCustRecord* right;
        int result;
    } cases[] = {
        {&a, &b, -1}, {&b, &a, 1}, {&a, &a, 1}, // equal positions put the left after the right
        {&a, &d, -1}, {&d, &a, 1}, {&d, &e, 0}, {nullptr, &a, 0}, {&a, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSmsToolDlg::CompareItems(c.left, c.right), c.result);
}

TEST_F(SmsTool, DirectoryNotReadyLeavesTheTreeAsItWas) {
    writeThreeUsers();
    // Set before open(), so that already the first build of the tree finds the directory not
    // ready.
    app->GetClientData().SetSessionReady(0);
    open();
    EXPECT_EQ(tool->Tree()->topLevelItemCount(), 0) << "empty the first time";
    app->GetClientData().SetSessionReady(1);
    tool->Refresh();
    ASSERT_EQ(tool->Tree()->topLevelItemCount(), 2);
    // Kept to compare addresses: if the same item is still there after a Refresh(), the tree was
    // not rebuilt.
    QTreeWidgetItem* first = tool->Tree()->topLevelItem(0);

    // 赵六 joins 市场部 under a new name.
    CQNSQLite::UpdateUser(13, QStringLiteral("王五"), 3, 1, 0, QString(), QString(), &db());
    // The database already holds the change, yet this Refresh() must neither show it nor clear the
    // tree; the one after the session is ready again does.
    app->GetClientData().SetSessionReady(0);
    tool->Refresh();
    EXPECT_EQ(tool->Tree()->topLevelItem(0), first);
    EXPECT_EQ(tool->Tree()->topLevelItem(1)->childCount(), 0);
    app->GetClientData().SetSessionReady(1);
    tool->Refresh();
    EXPECT_EQ(texts(children(tool->Tree()->topLevelItem(1))), QStringList{"王五   "});
}

TEST_F(SmsTool, ChosenUserShowsTheLastPageOfTheirHistory) {
    writeThreeUsers();
    // All rows carry the same time, so the last page can only be told by the order in which they
    // were added. 45 rows are enough for more than one page.
    for (int i = 1; i <= 45; ++i)
        CQNSQLite::AddHistory(10, i % 2, QStringLiteral("2026-03-01 10:00:00"),
                              QStringLiteral("<div>row %1</div>").arg(i), &db());
    open();
    // The view loads on its own time and may not exist yet, so the pointer is tested first; the
    // user is chosen only when the document is complete.
    ASSERT_TRUE(
        waitUntil([&] { return tool->History()->View() && tool->History()->View()->HasCompletedDocument(); }, 30000));
    QTreeWidgetItem* user = children(tool->Tree()->topLevelItem(0))[0];
    tool->Tree()->setCurrentItem(user);
    CHistoryChild* h = tool->History();
    EXPECT_EQ(h->m_peerId, 10);
    EXPECT_EQ(h->m_peerName, QStringLiteral("张三"));
    EXPECT_GT(h->m_pageCount, 1);
    EXPECT_EQ(h->m_currentPage, h->m_pageCount);
    // Looks at the page text the dialog produced, which needs no wait for the view to draw it.
    EXPECT_TRUE(h->LastPageHtml().contains(QStringLiteral("row 45")));
    // The "<" belongs to the closing tag and is needed: "row 1" alone would also match row 10 to
    // row 19.
    EXPECT_FALSE(h->LastPageHtml().contains(QStringLiteral("row 1<")));
    // A department chosen afterwards leaves the view on that user.
    tool->Tree()->setCurrentItem(tool->Tree()->topLevelItem(1));
    EXPECT_EQ(h->m_peerId, 10);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SmsTool, EnterWithoutAChosenUserAsksForOne) {
    ChineseTexts chinese;
    writeThreeUsers();
    open();
    // No item has been chosen so far, so the key finds the tree with the focus but without a user.
    tool->Tree()->setFocus();
    QTest::keyClick(tool->Tree(), Qt::Key_Return);
    EXPECT_EQ(messages, QStringList{"请先在左侧选择一个用户。"});

    messages.clear();
    tool->Tree()->setCurrentItem(children(tool->Tree()->topLevelItem(0))[1]);
    QTest::keyClick(tool->Tree(), Qt::Key_Return);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SmsTool, LanguageChangeRetitlesTheWindow) {
    writeThreeUsers();
    open();
    // Created after open(), so the window still has its former title. The first check shows that
    // new texts alone do not change it; the message does.
    ChineseTexts chinese;
    EXPECT_NE(tool->windowTitle(), QStringLiteral("消息管理器"));
    EXPECT_EQ(platform::sendMessage(tool, WM_LANGUAGE_CHANGED), 0);
    EXPECT_EQ(tool->windowTitle(), QStringLiteral("消息管理器"));
}

TEST_F(SmsTool, CancelledChooserExportsNothing) {
    writeThreeUsers();
    open();
    PaintWatch watch(tool->Progress());
    chosen.clear();
    QTest::mouseClick(tool->ExportButton(), Qt::LeftButton);
    ASSERT_EQ(chooserCalls.size(), 1);
    // The title is expected in Chinese although this test sets up no ChineseTexts, and the start
    // folder is the one for received files.
    EXPECT_EQ(chooserCalls[0], QStringLiteral("文件导出路径|%1|1").arg(app->m_setup.m_fileFolder));
    // No value recorded means that the bar was not painted even once.
    EXPECT_TRUE(watch.values.isEmpty());
    EXPECT_FALSE(tool->Progress()->isVisible());
    EXPECT_TRUE(messages.isEmpty() && exportErrors.isEmpty());
}

TEST_F(SmsTool, ExportWritesOneArchivePerUserWhileTheBarPaintsEachStepThenSaysItIsDone) {
    ChineseTexts chinese;
    writeThreeUsers();
    // The only history row belongs to the user the tree leaves out, so that archive shows that the
    // export goes by the user list and not by the tree.
    CQNSQLite::AddHistory(13, 0, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("<div>你好 赵六</div>"), &db());
    open();
    // Starts true, so the last check fails if no message comes at all.
    bool barShownWhenTold = true;
    // Has to follow open(), which puts in its own handler; this one also notes whether the bar is
    // still visible at that moment.
    tool->m_showMessage = [&](const QString& text) {
        messages << text;
        barShownWhenTold = tool->Progress()->isVisible();
    };
    chosen = out.path();
    PaintWatch watch(tool->Progress());
    bool loopRan = false;
    watch.loopRan = &loopRan;
    // Queued before the click, so it fires as soon as the event loop gets a turn. If the export
    // let the loop run between two steps, a later paint would record true.
    QTimer::singleShot(0, [&] { loopRan = true; });
    QTest::mouseClick(tool->ExportButton(), Qt::LeftButton);
    // Whole percentages of users done, rounded down: 0, 100 / 3 = 33, 200 / 3 = 66 and 300 / 3 =
    // 100.
    EXPECT_EQ(watch.values, (QList<int>{0, 33, 66, 100}));
    EXPECT_EQ(watch.loopRanDuring, (QList<bool>{false, false, false, false})) << "the run holds the event loop";
    EXPECT_FALSE(tool->Progress()->isVisible());
    EXPECT_FALSE(tool->ProgressText()->isVisible());
    EXPECT_EQ(exported(out.path()), (QStringList{"张三.mht", "李四.mht", "赵六.mht"}));
    QFile archive(out.filePath("赵六.mht"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_TRUE(archive.readAll().contains("Content-Type"));
    // The archives travel: no part names, and no page holds, a place on this computer (the
    // temporary page in the data folder, the folders of the test).
    for (const QString& name : exported(out.path())) {
        QFile f(out.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QList<MhtmlPart> parts;
        ASSERT_TRUE(ParseMhtml(bytes, parts)) << name.toStdString();
        for (const MhtmlPart& part : parts) {
            EXPECT_FALSE(part.location.contains(QDir::tempPath())) << part.location.toStdString();
            EXPECT_FALSE(part.location.contains(QStringLiteral("/temp/"))) << part.location.toStdString();
            EXPECT_FALSE(part.bytes.contains(QDir::tempPath().toUtf8())) << name.toStdString();
        }
        // The raw file is searched as well, since headers and other text outside the parts could
        // hold the path too.
        EXPECT_FALSE(bytes.contains(QDir::tempPath().toUtf8())) << name.toStdString();
    }
    EXPECT_TRUE(exportErrors.isEmpty());
    // One archive per user, the empty ones included: the count says how many files were written.
    EXPECT_EQ(messages,
              QStringList{QStringLiteral("导出完成：3 个聊天记录文件（每位用户一个）已保存到\n%1").arg(out.path())});
    EXPECT_FALSE(barShownWhenTold) << "told after the bar went";
}

TEST_F(SmsTool, ExportNamesStayPlainFilesInsideTheFolder) {
    // Slash, backslash and colon each become an underscore, so "../x" turns into ".._x" and can no
    // longer climb a folder; an empty name gives way to the uid.
    const struct {
        const char* name;
        int uid;
        const char* file;
    } cases[] = {
        {"../x", 20, ".._x.mht"},          {"a/b", 21, "a_b.mht"},   {"", 22, "22.mht"},
        {"a\\b:c", 23, "a_b_c.mht"},       {"张三", 10, "张三.mht"}, {"张三", 14, "张三_14.mht"},
        {"张三_14", 15, "张三_14_15.mht"},
    };
    // Shared by all the calls, so the order of the cases matters: uid 10 takes 张三, uid 14 then
    // becomes 张三_14, and the user really named 张三_14 finds that taken and gets _15 added.
    QSet<QString> used;
    for (const auto& c : cases)
        EXPECT_EQ(CSmsToolDlg::ExportFileName(QString::fromUtf8(c.name), c.uid, used), QString::fromUtf8(c.file))
            << c.name;

    // A whole run over such names writes inside the chosen folder only.
    writeOrganisation({{20, "../x", 1, 1}, {21, "a/b", 1, 1}, {22, "", 1, 1}, {10, "张三", 1, 1}, {14, "张三", 3, 0}});
    // One level below the temporary folder on purpose: a name like "../x" used as a path would
    // land in the folder above, where the last listing would find it.
    QDir().mkpath(out.filePath("chosen"));
    chosen = out.filePath("chosen");
    open();
    QTest::mouseClick(tool->ExportButton(), Qt::LeftButton);
    EXPECT_EQ(exported(out.filePath("chosen")),
              (QStringList{".._x.mht", "22.mht", "a_b.mht", "张三.mht", "张三_14.mht"}));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"chosen"});
    EXPECT_TRUE(exportErrors.isEmpty());
}

TEST_F(SmsTool, FirstFailedExportTellsOnceAndEndsTheRun) {
    writeThreeUsers();
    open();
    // A folder that is gone by the time the archives are written.
    chosen = out.filePath("gone");
    PaintWatch watch(tool->Progress());
    QTest::mouseClick(tool->ExportButton(), Qt::LeftButton);
    // One text in either list is accepted, but not two: a reported failure must not be followed by
    // the closing message or by a second failure.
    EXPECT_EQ(exportErrors.size() + messages.size(), 1) << qPrintable(exportErrors.join('\n') + messages.join('\n'));
    // Only the starting value was painted: the run ended at the first user, before 33.
    EXPECT_EQ(watch.values, QList<int>{0});
    EXPECT_FALSE(tool->Progress()->isVisible());
    // The export must not create the missing folder by itself.
    EXPECT_FALSE(QDir(chosen).exists());
}

TEST_F(SmsTool, ScreenshotShowsTreeAndHistory) {
    const QByteArray shots = qgetenv("VANTREL_SCREENSHOTS");
    if (shots.isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS not set";
    // Created before open(), so the window takes its Chinese title at once, without a language
    // message.
    ChineseTexts chinese;
    writeOrganisation({{10, "张三", 1, 1}, {11, "李四", 1, 0}, {12, "王五", 3, 1}, {16, "钱七", 2, 0}});
    const char* lines[] = {"下午的评审会改到三点。", "好的，我把材料带上。", "会议室在五楼东侧。", "收到，谢谢！"};
    // Gives the four lines the times 14:00 to 14:03, so "收到" is the last of them.
    for (int i = 0; i < 4; ++i)
        CQNSQLite::AddHistory(10, i % 2, QStringLiteral("2026-03-02 14:0%1:00").arg(i),
                              QStringLiteral("<div>%1</div>").arg(QString::fromUtf8(lines[i])), &db());
    app->GetClientData().SetUserName(QStringLiteral("管理员"));
    app->GetDepartments().SetUnitName(QStringLiteral("聿川科技"));
    open();
    ASSERT_TRUE(
        waitUntil([&] { return tool->History()->View() && tool->History()->View()->HasCompletedDocument(); }, 30000));
    tool->ExpandButton()->click();
    tool->Tree()->setCurrentItem(children(tool->Tree()->topLevelItem(0))[0]);
    // The last line being in the page text shows that the chosen user's history is there before
    // the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return tool->History()->LastPageHtml().contains(QStringLiteral("收到")); }, 10000));
    EXPECT_EQ(tool->windowTitle(), QStringLiteral("消息管理器"));
    EXPECT_EQ(tool->ExportButton()->text(), QStringLiteral("导出记录"));
    const QPixmap shot = testsupport::ScreenShotOf(tool, 1500);
    QDir().mkpath(QString::fromLocal8Bit(shots));
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(shots) + QStringLiteral("/sms_tool.png")));
}
