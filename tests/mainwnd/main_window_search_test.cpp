// The main window's search box as a person uses it: the organisation the window loads reaches
// the result popup, which lies over the directory area and goes away with Esc or once a line
// opened a chat.

#include "tests/mainwnd/main_window_fixture.h"

#include "core/qn_utility_folders.h"
#include "directory/ac_edit.h"
#include "directory/search_result_dlg.h"
#include "directory/search_result_view.h"
#include "skin/png_button.h"
#include "support/eval_js.h"
#include "support/org_xml_fixture.h"
#include "support/wait.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>
#include <functional>

using namespace mwtest;
using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

class MainWindowSearch : public MainWindowTest {
protected:
    // The window in its main view, signed in as user 111 of the organisation file, which it
    // loaded as the portal's sign-in report has it do.
    CVantrelProDlg& signedIn() {
        testsupport::TempProgramFolder::writeFile(CQNUtility::GetUserFilePath(QStringLiteral("org.xml")),
                                                  QByteArray(testsupport::kOrgXmlGbk));
        app->GetClientData().SetUid(111);
        CVantrelProDlg& d = make();
        d.ShowView(2);
        d.setGeometry(20, 50, 300, 480);
        d.show();
        app->ReloadOrganisation();
        return d;
    }
    static CSearchResultDlg* popup(CVantrelProDlg& d) { return static_cast<CACEdit*>(d.SearchBox())->Popup(); }
    // A click into the search strip, the text typed, and the box's own timer left to search.
    static bool search(CVantrelProDlg& d, const QString& text) {
        QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(100, 130));
        d.SearchEdit()->clear();
        // As an input method hands over what was typed (the test's keys are ASCII only).
        d.SearchEdit()->insert(text);
        auto* box = static_cast<CACEdit*>(d.SearchBox());
        return waitUntil([&] { return !box->IsChanged() && popup(d)->isVisible(); }, 5000);
    }
    static QString shownText(CVantrelProDlg& d) {
        QString text;
        waitUntil(
            [&] {
                text =
                    evalJs(popup(d)->View(), QStringLiteral("document.getElementById('DISPLAY').innerText")).toString();
                return !text.trimmed().isEmpty();
            },
            30000);
        return text;
    }
};

TEST_F(MainWindowSearch, TheOrganisationTheWindowLoadedIsFoundThroughItsSearchBox) {
    CVantrelProDlg& d = signedIn();
    const struct {
        const char* typed;
        int results;
    } rows[] = {
        {"zs", 2},          // the initials of 张三 and 张三二
        {"张三", 2},        // the name
        {"13800001111", 1}, // the mobile number
    };
    for (const auto& row : rows) {
        const QString typed = QString::fromUtf8(row.typed);
        ASSERT_TRUE(search(d, typed)) << row.typed;
        ASSERT_EQ(popup(d)->Data().GetResultCount(), row.results) << row.typed;
        EXPECT_EQ(popup(d)->Data().GetResult(0).m_name, QString::fromUtf8("张三")) << row.typed;
        EXPECT_TRUE(shownText(d).contains(QString::fromUtf8("张三"))) << row.typed;
    }
}

TEST_F(MainWindowSearch, TheResultPageLoadsOnlyOnceTheSearchBoxIsOpened) {
    CVantrelProDlg& d = signedIn();
    CSearchResultView* view = popup(d)->View();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->HasBrowserPage()) << "no page while nobody searches";
    // Opened, nothing typed yet: the page is there for the first key.
    QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(100, 130));
    EXPECT_TRUE(waitUntil([&] { return view->IsDisplayReady(); }, 30000));
    EXPECT_FALSE(popup(d)->isVisible());
}

TEST_F(MainWindowSearch, PopupLiesOverTheDirectoryAreaAndFollowsTheWindow) {
    CVantrelProDlg& d = signedIn();
    ASSERT_TRUE(search(d, QStringLiteral("zs")));
    const QRect available = d.screen()->availableGeometry();
    // The window lies on the screen: the popup is its rectangle less 3, 146, 3 and 45 px.
    const auto placedAt = [&](const QRect& r) { return waitUntil([&] { return popup(d)->geometry() == r; }); };
    EXPECT_TRUE(placedAt(QRect(23, 196, 294, 289)));
    d.move(60, 70);
    EXPECT_TRUE(placedAt(QRect(63, 216, 294, 289)));
    d.resize(320, 500);
    EXPECT_TRUE(placedAt(QRect(63, 216, 314, 309)));
    // Partly off the screen: the popup stays inside the available area.
    d.move(available.right() - 100, available.top());
    EXPECT_TRUE(waitUntil([&] { return popup(d)->x() < d.x(); }));
    EXPECT_TRUE(available.contains(popup(d)->geometry())) << popup(d)->geometry().x();
    // The page sits inside the popup's grey frame.
    const QImage shot = popup(d)->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(142, 142, 142));
    EXPECT_EQ(popup(d)->View()->geometry(), popup(d)->rect().adjusted(10, 11, -10, -11));
}

TEST_F(MainWindowSearch, EscEndsTheSearch) {
    CVantrelProDlg& d = signedIn();
    ASSERT_TRUE(search(d, QStringLiteral("zs")));
    QTest::keyClick(d.SearchEdit(), Qt::Key_Escape);
    EXPECT_FALSE(popup(d)->isVisible());
    EXPECT_TRUE(d.SearchEdit()->isHidden());
    EXPECT_TRUE(d.SearchEdit()->text().isEmpty());
    EXPECT_EQ(d.SearchActive(), 0);
    EXPECT_TRUE(d.Button(CVantrelProDlg::IDC_SEARCH_CLEAR)->isHidden());
    EXPECT_FALSE(static_cast<CACEdit*>(d.SearchBox())->IsTimerActive(CACEdit::kTimerId));
    EXPECT_TRUE(d.isVisible()) << "Esc ends the search, not the window";
}

// Once a search is over (Esc, or the clear button on an empty box) the popup lets go of its page,
// the renderer behind it and its window, as nobody sees them until the next search; that search
// shows its results as the first did. A cleared box is still a search: the page stays.
TEST_F(MainWindowSearch, AnEndedSearchLetsGoOfThePopupsPageAndTheNextSearchShowsItsResults) {
    CVantrelProDlg& d = signedIn();
    CSearchResultView* view = popup(d)->View();
    const auto released = [&] {
        return waitUntil([&] { return !view->HasBrowserPage() && !popup(d)->testAttribute(Qt::WA_WState_Created); },
                         5000);
    };
    const auto clearButton = [&] {
        QWidget* clear = d.Button(CVantrelProDlg::IDC_SEARCH_CLEAR);
        QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
    };
    const struct {
        const char* ending;
        std::function<void()> end;
    } rows[] = {
        {"Esc", [&] { QTest::keyClick(d.SearchEdit(), Qt::Key_Escape); }},
        {"clear button on an empty box",
         [&] {
             clearButton();
             // The text is gone, the search is not: the page stays for what comes next.
             QCoreApplication::processEvents();
             ASSERT_TRUE(view->HasBrowserPage());
             ASSERT_TRUE(popup(d)->testAttribute(Qt::WA_WState_Created));
             clearButton();
         }},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(search(d, QStringLiteral("zs"))) << row.ending;
        ASSERT_TRUE(shownText(d).contains(QString::fromUtf8("张三"))) << row.ending;
        row.end();
        EXPECT_EQ(d.SearchActive(), 0) << row.ending;
        EXPECT_TRUE(released()) << row.ending;
        // The next search: a popup of the same size and place, and its results.
        ASSERT_TRUE(search(d, QStringLiteral("13800001111"))) << row.ending;
        EXPECT_EQ(popup(d)->geometry(), QRect(23, 196, 294, 289)) << row.ending;
        EXPECT_TRUE(shownText(d).contains(QString::fromUtf8("张三"))) << row.ending;
        EXPECT_EQ(popup(d)->Data().GetResultCount(), 1) << row.ending;
        QTest::keyClick(d.SearchEdit(), Qt::Key_Escape);
        ASSERT_TRUE(released()) << row.ending;
    }
}

TEST_F(MainWindowSearch, ClickOnALineOpensTheChatAndEndsTheSearch) {
    CVantrelProDlg& d = signedIn();
    app->m_imOnline = 1;
    ASSERT_TRUE(search(d, QStringLiteral("13800001111")));
    ASSERT_TRUE(shownText(d).contains(QString::fromUtf8("张三")));
    CSearchResultView* view = popup(d)->View();
    const QVariantList box =
        evalJs(view, QStringLiteral("(function(){var r=document.querySelector('a.item').getBoundingClientRect();"
                                    "return [r.left + 20, r.top + r.height / 2];})()"))
            .toList();
    ASSERT_EQ(box.size(), 2);
    QWidget* surface = view->WebView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    const QPoint at(box[0].toInt(), box[1].toInt());
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return sessionCalls.contains(QStringLiteral("OpenChatByUid 101")); }, 20000))
        << sessionCalls.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !popup(d)->isVisible(); }, 5000));
    EXPECT_TRUE(d.SearchEdit()->isHidden());
    EXPECT_EQ(d.SearchActive(), 0);
    // The line's own call ended the search: its page went once that call had returned.
    EXPECT_TRUE(waitUntil([&] { return !view->HasBrowserPage(); }, 5000));
}

} // namespace
