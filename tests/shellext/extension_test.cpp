// The extension in the test's own process, driven as a file manager drives it: its exports and
// interfaces, the frames it sends to clients, the choices it makes by their answers, and the
// chooser it shows when several clients run.

#include "shellext/dlg_vantrel.h"
#include "shellext/ext_language.h"
#include "shellext/file_drop.h"
#include "shellext/my_list_box.h"
#include "shellext/vantrel_ext.h"
#include "shellext/vantrel_shl_ext.h"
#include "shellext_fixture.h"
#include "support/wait.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace platform::com;
using namespace shellext;
using shellexttest::FakeClient;
using shellexttest::RawFrame;

namespace {

// Explorer's steps up to the menu: class object, instance, the selection given.
struct Handler {
    // Each pointer owns one reference to the same extension object and stays null until its step
    // has succeeded. A Handler that is still alive therefore keeps the library loaded.
    IShellExtInit* init = nullptr;
    IContextMenu* menu = nullptr;
    // Each pointer is checked on its own because createHandler can give up after init is set and
    // before menu is. A reference left behind here would keep DllCanUnloadNow at S_FALSE and make
    // the wait in TearDown run out.
    ~Handler() {
        if (menu)
            menu->Release();
        if (init)
            init->Release();
    }
};

// Returns null as soon as a step fails, so callers assert the result before they use it. The
// unique_ptr releases whatever was already obtained on the way out.
std::unique_ptr<Handler> createHandler() {
    void* out = nullptr;
    if (DllGetClassObject(CLSID_VantrelShlExt, IID_IClassFactory, &out) != S_OK)
        return nullptr;
    auto* factory = static_cast<IClassFactory*>(out);
    auto h = std::make_unique<Handler>();
    // The result of CreateInstance is not looked at here; a failure shows as init still being
    // null, which the condition below tests before it asks for the menu. The factory can go first
    // because the created object is held by its own reference.
    factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&h->init));
    factory->Release();
    if (!h->init || h->init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&h->menu)) != S_OK)
        return nullptr;
    return h;
}

HRESULT initialize(Handler& h, const QStringList& paths) {
    auto* drop = new FileDrop(paths);
    // The test holds a reference for the length of the call and drops it whatever the result, so
    // refused selections release their drop object too.
    drop->AddRef();
    const HRESULT hr = h.init->Initialize(nullptr, drop, nullptr);
    drop->Release();
    return hr;
}

// Builds the expected frame byte by byte, low byte first, so the comparison does not depend on the
// machine's byte order: dwData, the text's length in bytes, then the UTF-16 text and a two-byte
// zero. The length counts that zero: "0_Vantreldll" has 12 units, so it is (12 + 1) * 2 = 26 and
// the whole frame is 8 + 26 = 34 bytes.
QByteArray frameBytes(uint32_t dwData, const QString& text) {
    QByteArray b;
    for (uint32_t v : {dwData, uint32_t((text.size() + 1) * 2)})
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    for (QChar c : text) {
        b.append(char(c.unicode() & 0xff));
        b.append(char(c.unicode() >> 8));
    }
    b.append(2, '\0');
    return b;
}

// The title must match exactly and hidden windows do not count, so an empty list also covers a
// window that exists but is not shown. The order is that of topLevelWidgets, so callers take the
// first only where they expect a single window.
QList<QWidget*> shown(const QString& title) {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            found << w;
    return found;
}

// Returns the first visible box, or null. A test that opens several boxes in turn has to close one
// and wait before it looks for the next, or it may find the old one again.
QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Gives each test its own endpoint and program folders, so clients of one test are not found by
// another. The options sit in the global theModule, which is why they are set before an upload and
// put back afterwards.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + QStringLiteral("/run");
        m_program = m_dir.path() + QStringLiteral("/program");
        // The program folder is created empty: a test that wants a program to start writes one
        // there, and the others rely on there being none. The endpoint folder is left to
        // PrepareLocalEndpointFolder.
        QDir().mkpath(m_program);
        theModule.m_dialogOptions.endpointFolder = m_folder;
        theModule.m_dialogOptions.programFolder = m_program;
        theModule.m_dialogOptions.answerWaitMs = 2000;
        ASSERT_TRUE(platform::PrepareLocalEndpointFolder(m_folder));
    }
    void TearDown() override {
        // Every window and box of the test is gone and the library could be unloaded.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
        // Work started by upload can outlast the test's last check, so the event loop runs until
        // nothing holds the library. Only then are the options reset, so that running work does
        // not see its folders change.
        EXPECT_TRUE(testsupport::waitUntil([] { return DllCanUnloadNow() == S_OK; }));
        theModule.m_dialogOptions = DlgVantrelOptions();
    }

    // The whole menu invocation on these paths.
    void upload(const QStringList& paths) {
        // The handler is released when this function returns, while the asking and handing over
        // may still go on; callers therefore wait for done() or for a window. A failed ASSERT
        // leaves only this function, and the calling test carries on.
        std::unique_ptr<Handler> h = createHandler();
        ASSERT_TRUE(h);
        ASSERT_EQ(initialize(*h, paths), S_OK);
        ShellMenu menu;
        ASSERT_EQ(h->menu->QueryContextMenu(&menu, 0, 100, 200, 0), MakeSuccess(1));
        // The structure keeps its default verb, the one form these tests expect to succeed; the
        // verbs 1, "open" and 0x10000 are refused in the help text test.
        CMINVOKECOMMANDINFO info;
        ASSERT_EQ(h->menu->InvokeCommand(&info), S_OK);
    }
    // True once no object, window or box keeps the library loaded, which the tests take as the end
    // of an upload.
    bool done() { return DllCanUnloadNow() == S_OK; }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_program;
};

} // namespace

TEST(ExtensionExports, ClassObjectAndInterfacesFollowTheRules) {
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // Starts as a non-null pointer, so the null check after the refused class proves that the call
    // itself cleared it.
    void* out = &out;
    const CLSID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(DllGetClassObject(CLSID_VantrelShlExt, IID_IClassFactory, &out), S_OK);
    auto* factory = static_cast<IClassFactory*>(out);
    // A live class object keeps the library loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    const struct {
        const char* name;
        IID iid;
        HRESULT hr;
    } interfaces[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"IVantrelShlExt", IID_IVantrelShlExt, S_OK},
        {"IShellExtInit", IID_IShellExtInit, S_OK},
        {"IContextMenu", IID_IContextMenu, S_OK},
        {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
        {"IFileDrop", IID_IFileDrop, E_NOINTERFACE},
    };
    // The pointer must be non-null exactly when the call succeeds. Each success adds a reference,
    // which is released at once; otherwise the final S_OK from DllCanUnloadNow could not be
    // reached.
    for (const auto& i : interfaces) {
        SCOPED_TRACE(i.name);
        void* p = nullptr;
        EXPECT_EQ(object->QueryInterface(i.iid, &p), i.hr);
        EXPECT_EQ(p != nullptr, i.hr == S_OK);
        if (p)
            static_cast<IUnknown*>(p)->Release();
    }
    EXPECT_EQ(GuidToString(CLSID_VantrelShlExt), QStringLiteral("{ABE0E881-C1BC-4C1E-A0CB-5A6CB916CBE9}"));
    EXPECT_EQ(GuidToString(IID_IVantrelShlExt), QStringLiteral("{82490748-8C54-49FB-873E-6AD233ABE700}"));
    // Object and factory each count towards keeping the library loaded, so the answer turns to
    // S_OK only after both are released.
    object->Release();
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ExtensionExports, InitializeReadsTheSelectionWhole) {
    // One handler takes all the calls: no data object, an empty list and a list holding an empty
    // path are refused, and the good selection after them must still be accepted. A failed
    // Initialize thus leaves the object usable.
    std::unique_ptr<Handler> h = createHandler();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(initialize(*h, {}), E_INVALIDARG);
    EXPECT_EQ(initialize(*h, {QString()}), E_INVALIDARG);
    // Longer than the 260 characters of a Windows path: kept whole, never cut into another name.
    const QString longPath = QStringLiteral("/tmp/") + QString(300, QLatin1Char('x')) + QStringLiteral("/文件.txt");
    ASSERT_EQ(initialize(*h, {longPath, QStringLiteral("/tmp/b c.doc")}), S_OK);
    // The cast down from the interface holds because createHandler asked for this very class. It
    // gives access to the fields: m_szFile is the first path, m_arrFiles the whole selection in
    // order.
    auto* ext = static_cast<CVantrelShlExt*>(h->init);
    EXPECT_EQ(ext->m_szFile, longPath);
    EXPECT_EQ(ext->m_arrFiles, (QStringList{longPath, QStringLiteral("/tmp/b c.doc")}));
    EXPECT_FALSE(ext->m_hBitmap.isNull());
}

TEST(ExtensionExports, MenuAddsOneItemUnlessOnlyTheDefaultIsWanted) {
    std::unique_ptr<Handler> h = createHandler();
    ASSERT_TRUE(h);
    ASSERT_EQ(initialize(*h, {QStringLiteral("/tmp/a")}), S_OK);
    ShellMenu menu;
    // Two items stand in the menu beforehand so that the insert position shows: index 1 must put
    // the new item between them, not at the end.
    menu.items.push_back({1, QStringLiteral("before"), {}, {}});
    menu.items.push_back({2, QStringLiteral("after"), {}, {}});
    // The success code carries the number of items added: 0 here with the menu unchanged, then 1
    // without the flag. The new item takes 40, the first id of the range offered.
    EXPECT_EQ(h->menu->QueryContextMenu(&menu, 1, 40, 50, CMF_DEFAULTONLY), MakeSuccess(0));
    EXPECT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(h->menu->QueryContextMenu(&menu, 1, 40, 50, 0), MakeSuccess(1));
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[1].id, 40u);
    EXPECT_EQ(menu.items[1].text, QStringLiteral("上传至个人文件柜"));
    EXPECT_EQ(menu.items[1].checkedBitmap.size(), QSize(16, 16));
    EXPECT_EQ(menu.items[1].uncheckedBitmap, menu.items[1].checkedBitmap);
    EXPECT_EQ(menu.items[2].text, QStringLiteral("after"));
}

TEST(ExtensionExports, HelpTextAndVerbsFollowTheRequestType) {
    std::unique_ptr<Handler> h = createHandler();
    ASSERT_TRUE(h);
    const char help[] = "This is the simple shell extension's help";
    // The size counts characters including the closing zero, for both widths: size 5 leaves room
    // for four letters and the zero, so "This" is expected in the ANSI and in the Unicode case.
    const struct {
        const char* name;
        uintptr_t command;
        uint32_t type;
        uint32_t size;
        HRESULT hr;
        const char* text; // null: the buffer is left alone
        bool wide;
    } cases[] = {
        {"ANSI help", 0, GCS_HELPTEXTA, 64, S_OK, help, false},
        {"Unicode help", 0, GCS_HELPTEXTW, 64, S_OK, help, true},
        {"Unicode bit alone", 0, GCS_UNICODE, 64, S_OK, help, true},
        {"cut to the buffer", 0, GCS_HELPTEXTA, 5, S_OK, "This", false},
        {"cut, Unicode", 0, GCS_HELPTEXTW, 5, S_OK, "This", true},
        {"verb", 0, 0, 64, E_INVALIDARG, nullptr, false},
        {"validate", 0, 2, 64, E_INVALIDARG, nullptr, false},
        {"other command", 1, GCS_HELPTEXTA, 64, E_INVALIDARG, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t buffer[64];
        // The filler makes an untouched buffer recognisable: where no text is expected, the first
        // unit must still be '#' after the call.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(h->menu->GetCommandString(c.command, c.type, nullptr, reinterpret_cast<char*>(buffer), c.size), c.hr);
        if (!c.text) {
            EXPECT_EQ(buffer[0], u'#');
        } else if (c.wide) {
            EXPECT_EQ(QString::fromUtf16(buffer), QString::fromLatin1(c.text));
        } else {
            EXPECT_STREQ(reinterpret_cast<const char*>(buffer), c.text);
        }
    }
    CMINVOKECOMMANDINFO info;
    // 1 is an offset past the single item, "open" is a verb by name, and 0x10000 is the smallest
    // value that no longer fits a 16-bit offset and so counts as a string pointer. All three must
    // be refused.
    for (const char* verb : {reinterpret_cast<const char*>(1), "open", reinterpret_cast<const char*>(0x10000)}) {
        info.lpVerb = verb;
        EXPECT_EQ(h->menu->InvokeCommand(&info), E_INVALIDARG);
    }
    EXPECT_EQ(h->menu->InvokeCommand(nullptr), E_INVALIDARG);
}

TEST(ExtensionAnswers, FieldsAreSplitWithTheNameWhole) {
    // Only "1" counts as online, so "12_2_n_" gives 0. The name ends at an underscore that is
    // followed by "/" or closes the text: in "12_0_张三_/data/ZAV_PC/Cache/12/aSize34x34.bmp" the
    // underscore of ZAV_PC is followed by "P" and splits nothing, so the name is 张三 and the rest
    // is the avatar.
    const struct {
        const char* text;
        bool read;
        const char* id;
        int online;
        const char* name;
        const char* avatar;
    } cases[] = {
        {"12_1_张三_", true, "12", 1, "张三", ""},
        {"12_0_张三_/data/ZAV_PC/Cache/12/aSize34x34.bmp", true, "12", 0, "张三",
         "/data/ZAV_PC/Cache/12/aSize34x34.bmp"},
        // A name with "_" stays whole: the avatar is empty or an absolute path.
        {"12_1_王_五_", true, "12", 1, "王_五", ""},
        {"12_1_王_五_/home/u_/x_/a.bmp", true, "12", 1, "王_五_/home/u_/x", "/a.bmp"},
        {"12_1_a_b_/p/a.bmp", true, "12", 1, "a_b", "/p/a.bmp"},
        {"12_2_n_", true, "12", 0, "n", ""},
        // Fewer fields: those whose closing "_" is missing are empty; the rest is the avatar.
        {"12_1", true, "12", 0, "", "1"},
        {"12_1_bob", true, "12", 1, "", "bob"},
        {"_", true, "", 0, "", ""},
        {"no underscore", false, "", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<CVantrelWndInfo> info = ParseClientAnswer(QString::fromUtf8(c.text));
        ASSERT_EQ(info.has_value(), c.read);
        if (!info)
            continue;
        EXPECT_EQ(info->m_strUserId, QString::fromUtf8(c.id));
        EXPECT_EQ(info->m_nOnline, c.online);
        EXPECT_EQ(info->m_strName, QString::fromUtf8(c.name));
        EXPECT_EQ(info->m_strAvatar, QString::fromUtf8(c.avatar));
    }
}

TEST_F(ExtensionTest, OneAnsweringClientGetsThePathsAtOnceAndNoWindowShows) {
    FakeClient client(m_folder, 1, FakeClient::Mode::Answer, QStringLiteral("12_1_张三_"));
    upload({QStringLiteral("/home/u/a b.txt"), QStringLiteral("/home/u/报告_1.doc")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.frames.size() == 2 && done(); }));
    // The query names the asking window; the list ends every path with "|".
    EXPECT_EQ(client.frames[0].bytes, frameBytes(1, QStringLiteral("0_Vantreldll")));
    EXPECT_EQ(client.frames[0].cbData, 26u);
    // The leading "1_" marks a hand-over as "0_" marks the query. The text has 35 units, so cbData
    // is (35 + 1) * 2 = 72. The underscore inside the second file name is sent as it is.
    const QString handOver = QStringLiteral("1_/home/u/a b.txt|/home/u/报告_1.doc|");
    EXPECT_EQ(client.frames[1].bytes, frameBytes(1, handOver));
    EXPECT_EQ(client.frames[1].cbData, uint32_t((handOver.size() + 1) * 2));
    EXPECT_TRUE(shown(QStringLiteral("Vantreldll")).isEmpty());
    EXPECT_EQ(shownBox(), nullptr);
    // Its endpoint went with the window.
    EXPECT_TRUE(platform::FindLocalEndpoint(QStringLiteral("Vantreldll"), m_folder).isEmpty());
}

TEST_F(ExtensionTest, DeadAndSilentClientsArePassedOverAndAWrongTitleIsNoCandidate) {
    // The silent client uses up the whole answer time, so the wait is cut from 2000 to 300 ms to
    // keep the test short.
    theModule.m_dialogOptions.answerWaitMs = 300;
    FakeClient dead(m_folder, 1, FakeClient::Mode::Dead);
    FakeClient silent(m_folder, 2, FakeClient::Mode::Silent);
    FakeClient answering(m_folder, 3, FakeClient::Mode::Answer, QStringLiteral("7_1_李四_"));
    // Declared before the server whose callback writes to it, so it is destroyed after the server.
    std::vector<QString> wrongTitleGot;
    platform::LocalEndpointServer wrongTitle([&](uint32_t, const QString& text) {
        wrongTitleGot.push_back(text);
        return 0u;
    });
    // It listens in the same folder as the clients, so the title alone can keep it from being
    // asked; not even the query may arrive.
    ASSERT_TRUE(wrongTitle.Listen(QStringLiteral("聿川OA沃澜 2"), m_folder));

    upload({QStringLiteral("/tmp/x.txt")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return answering.frames.size() == 2 && done(); }));
    EXPECT_EQ(answering.frames[1].text, QStringLiteral("1_/tmp/x.txt|"));
    // The silent client was asked but never got the list. With a single answer left there is
    // nothing to choose, hence no window.
    ASSERT_EQ(silent.frames.size(), 1u);
    EXPECT_EQ(silent.frames[0].text, QStringLiteral("0_Vantreldll"));
    EXPECT_TRUE(wrongTitleGot.empty());
    EXPECT_TRUE(shown(QStringLiteral("Vantreldll")).isEmpty());
}

TEST_F(ExtensionTest, ChooserListsEveryAnswerAndADoubleClickHandsOverToThatClientOnly) {
    const QString avatar = m_dir.path() + QStringLiteral("/avatar_1.bmp");
    // One solid colour in a lossless format lets a single pixel prove that this file was drawn.
    // The file name holds an underscore on purpose, as does the client's name, so the answer must
    // be split correctly before the picture can load.
    QImage red(34, 34, QImage::Format_RGB32);
    red.fill(QColor(200, 30, 30));
    ASSERT_TRUE(red.save(avatar));
    FakeClient first(m_folder, 1, FakeClient::Mode::Answer, QStringLiteral("12_1_张_三_") + avatar);
    FakeClient second(m_folder, 2, FakeClient::Mode::Answer, QStringLiteral("13_0_李四_"));
    FakeClient third(m_folder, 3, FakeClient::Mode::Answer, QStringLiteral("14_1_王五_"));

    upload({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")});
    QWidget* window = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const QList<QWidget*> w = shown(QStringLiteral("Vantreldll"));
        window = w.isEmpty() ? nullptr : w.first();
        return window != nullptr;
    }));
    // The window is known by its title alone, so the cast relies on no other visible window
    // carrying it.
    auto* dialog = static_cast<CDlgVantrel*>(window);
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    CMyListBox* list = dialog->List();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("张_三"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("李四"));
    // Rows are 40 pixels high, so the pixel checks below use 40 * row plus an offset inside the
    // row.
    EXPECT_EQ(list->visualItemRect(list->item(1)), QRect(0, 40, list->viewport()->width(), 40));
    // The stored number picks the picture: 0 for the row with its own avatar, and one of two
    // constants by online state for the rows without.
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toInt(), 0);
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), CMyListBox::kOfflineNoAvatar);
    EXPECT_EQ(list->item(2)->data(Qt::UserRole).toInt(), CMyListBox::kOnlineNoAvatar);

    // Selected before the grab, so that one image shows selected and unselected rows together.
    list->setCurrentRow(2);
    const QImage rows = list->viewport()->grab().toImage();
    if (!qEnvironmentVariableIsEmpty("VANTREL_SCREENSHOTS"))
        window->grab().save(qEnvironmentVariable("VANTREL_SCREENSHOTS") + QStringLiteral("/shellext-chooser.png"));
    // Row 0: its own avatar in the picture's place; white left of the text when not selected.
    EXPECT_EQ(rows.pixelColor(18, 20), QColor(200, 30, 30));
    // The picture covers x = 2 to 34, so 1 and 36 lie just outside it on either side.
    EXPECT_EQ(rows.pixelColor(1, 20), QColor(Qt::white));
    EXPECT_EQ(rows.pixelColor(36, 20), QColor(Qt::white));
    EXPECT_EQ(rows.pixelColor(60, 2), QColor(Qt::white));
    // Row 1: offline without avatar: picture 204's grey figure.
    const QImage offline = QImage(QStringLiteral(":/shellext/bmp/204.bmp")).scaled(33, 32);
    // The picture starts at (2, 4) within its row and is 33 by 32 pixels. Its pixel (16, 10)
    // therefore lands at x = 2 + 16 = 18 and y = 40 + 4 + 10 = 54 in row 1, and at y = 94 in row
    // 2.
    EXPECT_EQ(rows.pixelColor(2 + 16, 40 + 4 + 10), offline.pixelColor(16, 10));
    // Row 2, selected: blue from 37 pixels on, the picture part left as it was; picture 205.
    const QImage online = QImage(QStringLiteral(":/shellext/bmp/205.bmp")).scaled(33, 32);
    EXPECT_EQ(rows.pixelColor(2 + 16, 80 + 4 + 10), online.pixelColor(16, 10));
    EXPECT_EQ(rows.pixelColor(37, 82), QColor(0x33, 0x99, 0xFF));
    EXPECT_EQ(rows.pixelColor(200, 82), QColor(0x33, 0x99, 0xFF));
    EXPECT_NE(rows.pixelColor(36, 82), QColor(0x33, 0x99, 0xFF));
    // The name is drawn in black from x = 40 on.
    bool black = false;
    // Searches row 1, which is not selected, for one dark pixel. The limit of 60 instead of pure
    // black allows for smoothed letter edges, and the search stops at the first hit.
    for (int x = 40; x < 80 && !black; ++x)
        for (int y = 40; y < 80 && !black; ++y)
            black = rows.pixelColor(x, y).value() < 60;
    EXPECT_TRUE(black);
    for (int x = 0; x < 40; ++x)
        EXPECT_NE(rows.pixelColor(x, 60).value(), 0) << x;

    // The rectangle is copied before the clicks. The double click ends the chooser, so the checks
    // after it look at the clients' frames and no longer at window, dialog or list.
    const QRect row1 = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1.center());
    ASSERT_TRUE(testsupport::waitUntil([&] { return done(); }));
    // The clients not chosen keep a count of one, the query; only the second has a further frame
    // with the list.
    EXPECT_EQ(first.frames.size(), 1u);
    ASSERT_EQ(second.frames.size(), 2u);
    EXPECT_EQ(second.frames[1].text, QStringLiteral("1_/tmp/a.txt|/tmp/b.txt|"));
    EXPECT_EQ(third.frames.size(), 1u);
    EXPECT_TRUE(shown(QStringLiteral("Vantreldll")).isEmpty());
}

TEST_F(ExtensionTest, ClosingTheChooserSendsNothing) {
    FakeClient first(m_folder, 1, FakeClient::Mode::Answer, QStringLiteral("12_1_甲_"));
    FakeClient second(m_folder, 2, FakeClient::Mode::Answer, QStringLiteral("13_1_乙_"));
    upload({QStringLiteral("/tmp/a.txt")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shown(QStringLiteral("Vantreldll")).isEmpty(); }));
    shown(QStringLiteral("Vantreldll")).first()->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done(); }));
    // One frame each is the query that led to the chooser; closing the window adds none.
    EXPECT_EQ(first.frames.size(), 1u);
    EXPECT_EQ(second.frames.size(), 1u);
}

TEST_F(ExtensionTest, WithoutClientTheProgramBesideStartsWithTheListAsOneArgument) {
    const QString args = m_dir.path() + QStringLiteral("/args.txt");
    QFile program(m_program + QStringLiteral("/vantrelPro"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    // The script writes its argument count and first argument to a temporary file and then renames
    // it, so once args exists its content is complete. The expected "1" proves that the space in
    // "a b.txt" did not split the list.
    program.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" '" + args.toUtf8() + "'\n");
    // Closed before the start so that the script is fully on disk and not open for writing when it
    // is run.
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    upload({QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/中.doc")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(args) && done(); }));
    QFile got(args);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(got.readAll()), QStringLiteral("1\n/tmp/a b.txt|/tmp/中.doc|\n"));
    EXPECT_EQ(shownBox(), nullptr);
}

TEST_F(ExtensionTest, NoClientAndNoProgramIsToldAndPipePathsAreLeftOutAndNamed) {
    upload({QStringLiteral("/tmp/a.txt")});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (box = shownBox()) != nullptr; }));
    EXPECT_TRUE(box->text().contains(m_program + QStringLiteral("/vantrelPro"))) << box->text().toStdString();
    // The box keeps the library loaded until it is closed.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    box->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done(); }));

    FakeClient client(m_folder, 1, FakeClient::Mode::Answer, QStringLiteral("12_1_甲_"));
    upload({QStringLiteral("/tmp/a|b.txt"), QStringLiteral("/tmp/c.txt"), QStringLiteral("/tmp/d|.txt")});
    // Box and hand-over are waited for together, so the test does not depend on which comes first.
    // "|" ends a path in the list, so a name containing it would be read as two; only /tmp/c.txt
    // is sent.
    ASSERT_TRUE(testsupport::waitUntil([&] { return (box = shownBox()) != nullptr && client.frames.size() == 2; }));
    EXPECT_TRUE(box->text().contains(QStringLiteral("/tmp/a|b.txt\n/tmp/d|.txt"))) << box->text().toStdString();
    EXPECT_EQ(client.frames[1].text, QStringLiteral("1_/tmp/c.txt|"));
    box->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done(); }));

    // Nothing left to hand over: only the box.
    upload({QStringLiteral("/tmp/only|one")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return (box = shownBox()) != nullptr; }));
    box->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done(); }));
    // Still the two frames of the upload before: with every path left out, the client is not even
    // asked.
    EXPECT_EQ(client.frames.size(), 2u);
}

TEST_F(ExtensionTest, RealClientUploadsListsOfTwoHandOversStartedTogether) {
    shellexttest::RealClient client(m_folder, m_dir.path() + QStringLiteral("/data/"));
    ASSERT_TRUE(client.Start());
    QStringList paths;
    for (const char* name : {"a b.txt", "中文_1.txt", "c.txt", "d_e.txt"}) {
        const QString path = m_dir.path() + QLatin1Char('/') + QString::fromUtf8(name);
        // The file object closes at the end of each round, so the contents are written out before
        // the uploads start. Each file's contents hold its own name, which lets UploadsOf tell
        // them apart later.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("contents of ") + name);
        paths << path;
    }
    // The second waits for the first to finish asking, so each gets the client's answer.
    upload(paths.mid(0, 2));
    upload(paths.mid(2, 2));
    // Four uploads in total and exactly one for each content show that neither list was lost or
    // sent twice.
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.Uploads() == 4 && done(); }, 20000));
    for (const char* name : {"a b.txt", "中文_1.txt", "c.txt", "d_e.txt"})
        EXPECT_EQ(client.UploadsOf(QByteArray("contents of ") + name), 1) << name;
    EXPECT_EQ(shownBox(), nullptr);
}

TEST(ExtensionLanguage, TextsComeFromTheLanguageTheClientWasSetTo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString languages = dir.path() + QStringLiteral("/Language");
    ASSERT_TRUE(QDir().mkpath(languages));
    for (const char* name : {"Multi_eng.ini", "Multi_chs.ini"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../client/res/Language/") + QLatin1String(name),
                                languages + QLatin1Char('/') + QLatin1String(name)));
    const QString key = QStringLiteral("EXT_START_FAILED");
    // No choice yet: English.
    EXPECT_TRUE(GetLangString(key, QStringLiteral("x"), dir.path()).startsWith(QStringLiteral("vantrelPro (%1)")));
    // The client's choice, as it writes it (UTF-16 with a BOM).
    QFile setting(dir.path() + QStringLiteral("/setting.ini"));
    ASSERT_TRUE(setting.open(QIODevice::WriteOnly));
    const QString text = QStringLiteral("[Setting]\r\nLanguage=简体中文\r\n");
    // The byte order mark ff fe announces low byte first, which matches utf16() on a little-endian
    // machine. The length is given in bytes, two per unit, and leaves out the closing zero.
    setting.write("\xff\xfe");
    setting.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    setting.close();
    // The same key in the same process now gives the Chinese text, so the earlier English answer
    // must not be remembered across a change of the setting. The second argument comes back only
    // for an unknown key.
    EXPECT_EQ(GetLangString(key, QStringLiteral("x"), dir.path()),
              QStringLiteral("无法启动聿川OA沃澜（%1），文件没有上传。"));
    EXPECT_EQ(GetLangString(QStringLiteral("NO_SUCH_KEY"), QStringLiteral("fallback"), dir.path()),
              QStringLiteral("fallback"));
}
