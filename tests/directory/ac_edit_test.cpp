/*
 * Drives a CACEdit search box with real key events and hand-made timer ticks, and checks its popup
 * and the messages it sends. Typing only marks the text as changed; the next tick runs the search,
 * fills the popup's data and shows or hides it. Keys then go from the edit to the popup's web
 * page, and opening a user or ending the search reaches the registered main window as messages.
 * One Host serves the whole suite, so a test that changes its entries or size must put them back.
 */
#include "core/view_messages.h"
#include "core/xml_document.h"
#include "directory/ac_edit.h"
#include "directory/element.h"
#include "directory/search_result_dlg.h"
#include "directory/search_result_view.h"
#include "platform/messages.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "webview/web_html_view.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// A search box whose results name nobody.
const CElementUser* noUser(int32_t) {
    return nullptr;
}

// Registers itself as the main window for as long as it lives, so a local instance sees just the
// messages of its own test. The destructor sets null instead of restoring an earlier window, so
// instances must not be nested.
class RecordingMain : public BrowserMainWindow {
public:
    // Both lists grow together, so the same index in each belongs to the same message.
    struct Target : platform::MessageObject {
        QList<uint32_t> got;
        QList<intptr_t> lParams;
        intptr_t onMessage(platform::Message& m) override {
            got.append(m.msg);
            lParams.append(m.lParam);
            return 0;
        }
    };
    RecordingMain() { SetBrowserMainWindow(this); }
    ~RecordingMain() override { SetBrowserMainWindow(nullptr); }
    QObject* MessageTarget() override { return &target; }
    void HideSearchResult() override { ++hides; }
    void CallMainPanel(const QStringList&) override {}
    Target target;
    int hides = 0;
};

// One host with its box for the suite: the popup's page is slow to start.
struct Host {
    // Member order matters: box is built from edit, and its lookup reads unit. Destruction runs
    // backwards, so box goes first, while the dialog still owns a living edit and the unit still
    // exists.
    CXmlDocument doc;
    CElementUnit unit;
    QDialog dialog;
    QLineEdit* edit = new QLineEdit(&dialog);
    QLineEdit* other = new QLineEdit(&dialog);
    CACEdit box{edit, [this](int32_t uid) -> const CElementUser* { return unit.FindUserById(uid); },
                testsupport::ViewServer()};
    Host() {
        edit->setGeometry(10, 10, 200, 26);
        other->setGeometry(10, 50, 200, 26);
        box.Init();
        box.SetMode(16);
        // The last argument is the user id. Ids 1 to 3 match the users in the XML below, so a hit
        // in the box can be resolved through FindUserById. The three names share the prefix "Ann".
        box.AddEntry(QStringLiteral("Anna"), QStringLiteral("A"), {}, QStringLiteral("13900002222"), {}, {}, 1);
        box.AddEntry(QStringLiteral("Annabel"), QStringLiteral("A"), {}, {}, {}, {}, 2);
        box.AddEntry(QStringLiteral("Annette"), QStringLiteral("A"), {}, {}, {}, {}, 3);
        doc.LoadXml(QStringLiteral("<org a=\"1\" b=\"Unit\"><d a=\"10\" b=\"Sales\">"
                                   "<u a=\"1\" b=\"Anna\" d=\"0\"/><u a=\"2\" b=\"Annabel\" d=\"1\"/>"
                                   "<u a=\"3\" b=\"Annette\" d=\"1\"/></d></org>"));
        unit.ParseXml(*doc.GetRootElement(), nullptr);
        // The key tests need focus in an active window. The result of the wait is discarded, so a
        // platform that never activates the window doesn't stop the suite here.
        dialog.show();
        dialog.activateWindow();
        (void)QTest::qWaitForWindowActive(&dialog);
        edit->setFocus();
    }
    // Tick of the host-armed timer, as the 500 ms period would give it.
    void tick() { box.OnTimer(CACEdit::kTimerId); }
    void type(const QString& text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // The tick uses up the change made by clearing, so the next search starts with no pending
    // change and a hidden popup.
    void clear() {
        edit->clear();
        tick();
    }
    // A fresh search for the text, as typed and then searched on the next tick.
    void search(const QString& text) {
        clear();
        type(text);
        tick();
    }
};

Host* g_host = nullptr;

class SearchBox : public ::testing::Test {
protected:
    // Deletes the host when the suite ends instead of leaving it to static destruction, since
    // widgets must not outlive the application object.
    static void TearDownTestSuite() {
        delete g_host;
        g_host = nullptr;
    }
    Host& host() {
        // Created on first use, so the slow start is paid once and only if a test asks for the
        // host.
        if (!g_host)
            g_host = new Host;
        return *g_host;
    }
};

// What the box sees when the user moves on to another control.
void loseFocus(QWidget* w) {
    // Sends the event straight to the widget, so the result doesn't depend on the window system.
    // Qt's own idea of the focused widget doesn't change.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

QVariant evalJs(CACEdit& box, const QString& script) {
    // runJavaScript returns at once and hands its result to the callback later, hence the wait.
    // Without an answer within 20000 ms the returned QVariant is invalid.
    bool done = false;
    QVariant value;
    box.Popup()->View()->WebView()->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        done = true;
    });
    waitUntil([&] { return done; }, 20000);
    return value;
}

TEST_F(SearchBox, InitRecognisesEditsAndCombosAndLeavesOtherControlsInert) {
    Host& h = host();
    EXPECT_EQ(h.box.GetKind(), 1);
    EXPECT_EQ(h.box.GetMode(), 17) << "16 is stored as 17";
    EXPECT_FALSE(h.box.IsTimerActive(CACEdit::kTimerId)) << "the host arms the timer, not the box";

    QComboBox combo;
    // The combo is made editable before the box is attached, so it has a line edit to search from.
    combo.setEditable(true);
    CACEdit comboBox(&combo, noUser, testsupport::ViewServer());
    comboBox.SetMode(16);
    EXPECT_EQ(comboBox.GetKind(), 2);
    ASSERT_NE(comboBox.Popup(), nullptr);

    // A host that destroys its control before the box leaves nothing dangling.
    {
        auto* gone = new QLineEdit;
        CACEdit early(gone, noUser, testsupport::ViewServer());
        early.Init();
        delete gone;
        EXPECT_EQ(early.Popup(), nullptr);
        // With the control gone, adding entries and ticking must do nothing rather than reach the
        // deleted edit.
        early.AddEntry(QStringLiteral("Anna"), {}, {}, {}, {}, {}, 1);
        early.OnTimer(CACEdit::kTimerId);
    }

    QLabel label;
    CACEdit inert(&label, noUser, testsupport::ViewServer());
    inert.SetMode(16);
    // A label is neither an edit (1) nor a combo (2), so the kind is -1, there is no popup, and
    // the calls below must pass without effect.
    EXPECT_EQ(inert.GetKind(), -1);
    EXPECT_EQ(inert.Popup(), nullptr);
    inert.AddEntry(QStringLiteral("Anna"), {}, {}, {}, {}, {}, 1);
    inert.ClearEntries();
    inert.OnTimer(CACEdit::kTimerId);
    EXPECT_EQ(inert.IsChanged(), 0);
}

TEST_F(SearchBox, TypingWithinOnePeriodGivesOneSearchOnTheNextTick) {
    Host& h = host();
    h.clear();
    h.type(QStringLiteral("ann"));
    // Three keystrokes leave a single pending change, which one tick then clears.
    EXPECT_EQ(h.box.IsChanged(), 1);
    EXPECT_FALSE(h.box.Popup()->isVisible()) << "typing alone searches nothing";
    h.tick();
    EXPECT_EQ(h.box.IsChanged(), 0);
    EXPECT_TRUE(h.box.Popup()->isVisible());
    EXPECT_EQ(h.box.Popup()->Data().GetResultCount(), 3);

    // A tick without a change does nothing, even when the entries changed meanwhile.
    h.box.AddEntry(QStringLiteral("Annika"), {}, {}, {}, {}, {}, 4);
    h.tick();
    EXPECT_EQ(h.box.Popup()->Data().GetResultCount(), 3);
    // Puts the shared host's three entries back without Annika for the tests that follow.
    h.box.ClearEntries();
    h.box.AddEntry(QStringLiteral("Anna"), QStringLiteral("A"), {}, QStringLiteral("13900002222"), {}, {}, 1);
    h.box.AddEntry(QStringLiteral("Annabel"), QStringLiteral("A"), {}, {}, {}, {}, 2);
    h.box.AddEntry(QStringLiteral("Annette"), QStringLiteral("A"), {}, {}, {}, {}, 3);
}

TEST_F(SearchBox, EmptyTextHidesThePopupAndFocusLossTellsTheMainWindowOnlyWhenEmpty) {
    Host& h = host();
    RecordingMain main;
    h.search(QStringLiteral("an"));
    ASSERT_TRUE(h.box.Popup()->isVisible());

    // Losing the focus with text leaves the popup open.
    loseFocus(h.edit);
    EXPECT_TRUE(h.box.Popup()->isVisible());
    EXPECT_TRUE(main.target.got.isEmpty());

    // Deleting all text hides the popup on the next tick.
    h.edit->setFocus();
    h.edit->selectAll();
    QTest::keyClick(h.edit, Qt::Key_Backspace);
    // The popup stays until the tick, because the key press only marks the change.
    EXPECT_TRUE(h.box.Popup()->isVisible());
    h.tick();
    EXPECT_FALSE(h.box.Popup()->isVisible());

    // Losing the focus with an empty box resets the search strip.
    loseFocus(h.edit);
    // The list holds the messages of the whole test, so this also confirms that the earlier focus
    // loss, with text present, sent nothing.
    EXPECT_EQ(main.target.got, QList<uint32_t>{WM_HIDE_SEARCH});
}

// The popup never has the keyboard: the box hands the page Up, Down and Enter.
TEST_F(SearchBox, UpDownMoveTheLineWrappingAndEnterOpensIt) {
    Host& h = host();
    RecordingMain main;
    h.search(QStringLiteral("ann"));
    ASSERT_TRUE(h.box.Popup()->isVisible());
    // The page fills its list asynchronously. Arrow keys sent before the three lines exist would
    // have nothing to move through.
    ASSERT_TRUE(waitUntil(
        [&] { return evalJs(h.box, QStringLiteral("document.querySelectorAll('a.item').length")).toInt() == 3; },
        30000));

    // Gives the position of the highlighted line among the items, or -1 while none is highlighted.
    auto active = [&] {
        return evalJs(h.box, QStringLiteral("Array.prototype.indexOf.call(document.querySelectorAll('a.item'), "
                                            "document.querySelector('a.item.item-active'))"))
            .toInt();
    };
    struct Step {
        Qt::Key key;
        int line;
    };
    const Step steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Up, 2}, {Qt::Key_Down, 0}, {Qt::Key_Down, 1}};
    for (const Step& s : steps) {
        QTest::keyClick(h.edit, s.key);
        EXPECT_TRUE(waitUntil([&] { return active() == s.line; }, 20000)) << "key " << s.key << " to " << s.line;
    }
    EXPECT_EQ(h.edit->cursorPosition(), 3) << "Up and Down did not move the caret";

    // Enter opens the highlighted line (Annabel, 2) as a click on it does, and the search ends.
    QSignalSpy returns(h.edit, &QLineEdit::returnPressed);
    QSignalSpy rejected(&h.dialog, &QDialog::rejected);
    QTest::keyClick(h.edit, Qt::Key_Return);
    // Waits for the hide message because it comes last; the open message must already be in front
    // of it.
    ASSERT_TRUE(waitUntil([&] { return main.target.got.contains(WM_HIDE_SEARCH); }, 20000));
    EXPECT_EQ(main.target.got, (QList<uint32_t>{WM_OPEN_USER, WM_HIDE_SEARCH}));
    EXPECT_EQ(main.target.lParams.value(0), 2);
    EXPECT_EQ(main.hides, 1);
    // Neither the edit's returnPressed nor the dialog may see this Enter, or opening a result
    // would also trigger the host's own handling.
    EXPECT_EQ(returns.count(), 0);
    EXPECT_EQ(rejected.count(), 0);

    // Without the popup, Enter is the edit's own again.
    h.box.Popup()->hide();
    QTest::keyClick(h.edit, Qt::Key_Return);
    EXPECT_EQ(returns.count(), 1);
}

TEST_F(SearchBox, EscClosesThePopupAndEndsTheSearchWithoutClosingTheHost) {
    Host& h = host();
    RecordingMain main;
    h.search(QStringLiteral("an"));
    ASSERT_TRUE(h.box.Popup()->isVisible());
    QSignalSpy rejected(&h.dialog, &QDialog::rejected);
    QTest::keyClick(h.edit, Qt::Key_Escape);
    EXPECT_FALSE(h.box.Popup()->isVisible());
    EXPECT_EQ(main.target.got, QList<uint32_t>{WM_HIDE_SEARCH});
    // A QDialog rejects itself on an Escape that reaches it, so no rejection means the box used up
    // the key.
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_TRUE(h.dialog.isVisible());
}

TEST_F(SearchBox, TextIsCentredVertically) {
    Host& h = host();
    const QFontMetrics metrics(h.edit->font());
    const int textHeight = metrics.height() + metrics.leading();
    // Integer division rounds the margin down. With a text height of 17, heights 26, 27 and 40
    // give 4, 5 and 11, and one pixel more than the text gives 0.
    for (int height : {26, 27, 40, textHeight + 1}) {
        h.edit->resize(200, height);
        QApplication::processEvents();
        const QMargins m = h.edit->textMargins();
        EXPECT_EQ(m.left(), 5) << height;
        EXPECT_EQ(m.right(), 5) << height;
        EXPECT_EQ(m.top(), (height - textHeight) / 2) << height;
        EXPECT_EQ(m.bottom(), (height - textHeight) / 2) << height;
    }
    // Restores the height set by Host, since later tests share this edit.
    h.edit->resize(200, 26);
}

} // namespace
