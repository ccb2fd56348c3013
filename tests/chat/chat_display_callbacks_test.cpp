/*
 * Drives the chat display through a real web page and checks what its blocks show and what their
 * links ask of the program. The fixture puts a recording chat window around the display. Tests
 * append blocks, call methods of window.external from script as links do, and then compare the
 * recorded requests as whole lists, so an extra or missing one fails. What the page shows is
 * polled with waitUntil. Opening a file and showing an item go through hooks shared by the whole
 * view class, which are swapped for each test and put back after it.
 */
#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/received_files.h"
#include "core/cust_record.h"
#include "core/qn_utility_language.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/wait.h"
#include "support/web_page_windows.h"
#include "support/zip_builder.h"
#include "webwindow/web_page_dlg.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;
using testsupport::ZipEntrySpec;

namespace {

// A chat window that writes down what the display's links ask of it.
class LinkChat : public CChat {
public:
    using CChat::CChat;
    // One entry for each request in the order made, as method name and arguments joined by colons.
    // A bool argument is written as 0 or 1.
    QStringList calls;
    // The answer for every slot, whatever its number. Tests set it to an empty text or to one with
    // folder parts to see which names lead to a save.
    QString offlineName = QStringLiteral("report.doc");

    void CancelFileSend(int32_t id) override { calls << QStringLiteral("CancelFileSend:%1").arg(id); }
    void RejectFile(int32_t id) override { calls << QStringLiteral("RejectFile:%1").arg(id); }
    void SwitchToOffline(int32_t id) override { calls << QStringLiteral("SwitchToOffline:%1").arg(id); }
    // Both ways of saving arrive here: "save" gives chooseWhere as 0 and "save as" as 1, for
    // example SaveDirectFile:6:1.
    void SaveDirectFile(int32_t id, bool chooseWhere) override {
        calls << QStringLiteral("SaveDirectFile:%1:%2").arg(id).arg(chooseWhere);
    }
    void CancelOfflineUpload(int slot) override { calls << QStringLiteral("CancelOfflineUpload:%1").arg(slot); }
    void RejectOfflineFile(int slot) override { calls << QStringLiteral("RejectOfflineFile:%1").arg(slot); }
    void DeferOfflineFile(int slot) override { calls << QStringLiteral("DeferOfflineFile:%1").arg(slot); }
    void CancelFolderCompression(int64_t id) override { calls << QStringLiteral("CancelFolderCompression:%1").arg(id); }
    QString GetOfflineFileName(int) const override { return offlineName; }
    void SaveOfflineFile(int slot, const QString& path) override {
        calls << QStringLiteral("SaveOfflineFile:%1:%2").arg(slot).arg(path);
    }
};

// Holds one shown chat window with Alice as the peer, and replaces whatever would reach out to the
// desktop or wait for a person.
class DisplayCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are put in place before the window is built. With auto-receive off, an
        // offer stays an offer until a link is used; the one test of auto-receive turns it on
        // itself.
        f.app->m_setup.m_showSidebar = 0;
        f.app->m_setup.m_autoReceiveFiles = 0;
        chat = std::make_unique<LinkChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                          f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
        chat->m_peerUid = ConversationFixture::kAlice;
        chat->m_peerName = QStringLiteral("Alice");
        // Questions are answered with no and messages are collected in told, so no modal box can
        // stop a test that nobody is watching.
        chat->m_ask = [](const QString&) { return false; };
        chat->m_tell = [this](const QString& text) { told << text; };
        chat->show();
        // Blocks and script calls need the loaded page. The assertion is fatal, so a page that
        // doesn't load in 20 s ends the test here instead of failing in each later step.
        ASSERT_TRUE(waitUntil([&] { return chat->Display()->IsPageLoaded(); }, 20000));
        // The hooks are references to functions shared by all views, so the present ones have to
        // be copied before they are overwritten below.
        savedOpener = CChatDisplayHtmlView::Opener();
        savedShower = CChatDisplayHtmlView::ItemShower();
        CChatDisplayHtmlView::Opener() = [this](const QString& p) {
            opened << QStringLiteral("open:") + p;
            return openerWorks;
        };
        // Failure is reported through the unshown callback, not by a return value. It's called
        // before this function returns, so a fallback to the opener is recorded directly after the
        // "show:" entry.
        CChatDisplayHtmlView::ItemShower() = [this](const QString& p, std::function<void()> unshown) {
            opened << QStringLiteral("show:") + p;
            if (!showerWorks)
                unshown();
        };
    }
    // The replaced hooks capture this fixture. Left in place, they would point at a destroyed
    // object once the next test runs.
    void TearDown() override {
        CChatDisplayHtmlView::Opener() = savedOpener;
        CChatDisplayHtmlView::ItemShower() = savedShower;
    }

    CChatDisplay* display() const { return chat->Display(); }
    QWebEngineView* web() const { return display()->View()->WebView(); }
    QVariant js(const QString& script) { return evalJs(web(), script); }
    // Gives the same empty text for a missing element as for one without content. Tests that need
    // to know a block is there wait for a text that isn't empty; absence is checked with a null
    // comparison in script.
    QString inner(const QString& id) {
        return js(QStringLiteral("(function(){var e=document.getElementById('%1');return e?e.innerHTML:null;})()")
                      .arg(id))
            .toString();
    }
    // Calls a script method as a block's link does and waits until the page had its answer.
    void external(const QString& call) { js(QStringLiteral("window.external.") + call + QStringLiteral(";1")); }

    // Declared before chat because members are destroyed in reverse order: the window holds
    // references to the app and its services and must go first.
    ConversationFixture f;
    std::unique_ptr<LinkChat> chat;
    // Paths given to the two hooks in call order, marked "open:" or "show:".
    QStringList opened;
    // When false, the shower calls its unshown callback, as on a desktop where nothing can show an
    // item.
    bool showerWorks = true;
    // Returned by the opener: false means no program took the path.
    bool openerWorks = true;
    QStringList told;
    std::function<bool(const QString&)> savedOpener;
    std::function<void(const QString&, std::function<void()>)> savedShower;
};

// The page normalises markup as it parses it; comparing with a fragment parsed the same way
// shows that exactly the builder's text was written.
QString parsed(QWebEngineView* view, const QString& html) {
    // Percent encoding turns quotes, line breaks and Chinese text into plain ASCII, so the markup
    // can't end the script string early; a ' travels as %27. Each template gets a single arg()
    // call, so sequences such as %20 inside the text aren't taken for place markers.
    return evalJs(view, QStringLiteral("(function(){var d=document.createElement('div');d.innerHTML=%1;"
                                       "return d.innerHTML;})()")
                            .arg(QStringLiteral("decodeURIComponent('%1')")
                                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(html)))))
        .toString();
}

} // namespace

// The id given with the offer names the block's element, here ACCEPTSPAN17, and each later state
// finds the block by it.
TEST_F(DisplayCallbacksTest, AnOfferIsAppendedAndEachStateRewritesItsBlock) {
    display()->ShowFileOfferBlock(17, QStringLiteral("Alice"), QStringLiteral("a.txt"), 512);
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("ACCEPTSPAN17")).isEmpty(); }, 10000));
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN17")).contains(QStringLiteral("IDSAVE17")));
    EXPECT_TRUE(chat->calls.isEmpty()); // no auto-receive

    display()->SetReceiveAcceptedState(17, QStringLiteral("a.txt"), 512);
    ASSERT_TRUE(waitUntil(
        [&] { return inner(QStringLiteral("ACCEPTSPAN17")).contains(QStringLiteral("PROGRESS_ACCEPT_17")); }, 10000));

    // The call returns the markup it writes, which lets the test compare the whole block instead
    // of searching for a few words.
    const QString finished =
        display()->SetReceiveFinishedState(17, QStringLiteral("a.txt"), 512, QStringLiteral("/in/a.txt"), 1, 0, {});
    // The raw return value could differ from innerHTML in quoting or entities alone, so it takes
    // the same way through the parser first.
    const QString expected = parsed(web(), finished);
    ASSERT_TRUE(waitUntil([&] { return inner(QStringLiteral("ACCEPTSPAN17")) == expected; }, 10000));
    // Still one block: the states replaced it rather than adding more.
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('[id=ACCEPTSPAN17]').length")).toInt(), 1);

    // Every kind of block is its own fragment, so a second one follows the first.
    display()->ShowOfflineSendBlock(3, QStringLiteral("b.bin 大小：1.00KB"));
    // Folder blocks use the SENDSPAN prefix and offline sends OFFLINE_SENDSPAN, so equal numbers
    // in the two kinds wouldn't meet. The folder's id is a 64-bit number.
    display()->ShowFolderCompressBlock(1700000000LL, QStringLiteral("docs"), 1048576);
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("SENDSPAN1700000000")).isEmpty(); }, 10000));
    // With an empty name the block is expected to carry the general sentence, while the folder's
    // text below includes its name in brackets.
    display()->SetOfflineSendCancelledState(3, QString());
    display()->SetFolderCompressCancelledState(1700000000LL, QStringLiteral("docs"));
    ASSERT_TRUE(waitUntil(
        [&] { return inner(QStringLiteral("OFFLINE_SENDSPAN3")).contains(QStringLiteral("您取消了文件的发送！")); },
        10000));
    ASSERT_TRUE(waitUntil(
        [&] { return inner(QStringLiteral("SENDSPAN1700000000")).contains(QStringLiteral("您取消了文件夹[docs]")); },
        10000));
}

// Blocks live only in the loaded page, while transfers can still report states after a reload.
// Such a late state must neither fail nor bring the block back.
TEST_F(DisplayCallbacksTest, AStateForABlockGoneWithAReloadChangesNothing) {
    display()->ShowFileOfferBlock(5, QStringLiteral("Alice"), QStringLiteral("x"), 0);
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("ACCEPTSPAN5")).isEmpty(); }, 10000));
    display()->ReloadPage();
    ASSERT_TRUE(waitUntil([&] { return display()->IsPageLoaded(); }, 20000));
    display()->SetRefusedState(5, QStringLiteral("x"));
    // This paragraph marks the end of the sequence. Once it's in the page, the refused state sent
    // before it has had its turn, so the missing block below is a result and not just an early
    // look.
    display()->AppendToDisplay(QStringLiteral("<p id='after'>z</p>"));
    ASSERT_TRUE(waitUntil([&] { return inner(QStringLiteral("after")) == QLatin1String("z"); }, 10000));
    EXPECT_TRUE(js(QStringLiteral("document.getElementById('ACCEPTSPAN5')===null")).toBool());
}

// Covers three kinds of offer: direct and offline ones are saved without a click, a mobile one
// waits for the person.
TEST_F(DisplayCallbacksTest, AutoReceiveAcceptsAnOfferAtOnceButNotAMobileOne) {
    f.app->m_setup.m_autoReceiveFiles = 1;
    chat->offlineName = QString(); // nothing to save under: not saved
    display()->ShowFileOfferBlock(8, QStringLiteral("Alice"), QStringLiteral("a.txt"), 10);
    display()->ShowOfflineFileOfferBlock(9, QStringLiteral("Alice"), QStringLiteral("b.txt"), 10, QStringLiteral("h"));
    display()->ShowMobileFileOfferBlock(10, QStringLiteral("Alice"), QStringLiteral("c.txt"), 10);
    // No wait is needed, as the request is made inside the Show call and not by the page. The 0
    // means that nobody is asked where to save.
    EXPECT_EQ(chat->calls, QStringList{QStringLiteral("SaveDirectFile:8:0")});
    chat->offlineName = QStringLiteral("b.txt");
    chat->calls.clear();
    display()->ShowOfflineFileOfferBlock(11, QStringLiteral("Alice"), QStringLiteral("b.txt"), 10, QStringLiteral("h"));
    // A fatal check, because the next line reads element 0. Only the start of the entry is
    // compared, as the folder in the path depends on the settings.
    ASSERT_EQ(chat->calls.size(), 1);
    EXPECT_TRUE(chat->calls[0].startsWith(QStringLiteral("SaveOfflineFile:11:")));
}

TEST_F(DisplayCallbacksTest, BlockLinksReachTheChatWindowWithTheirIds) {
    struct Case {
        QString call;
        QString expected;
    };
    // Links pass their ids as quoted text, so each row also checks the conversion to a number.
    // 1700000000123 doesn't fit in 32 bits and would come out changed if the folder id were
    // narrowed on its way.
    const Case cases[] = {
        {QStringLiteral("SendFileCancel('4')"), QStringLiteral("CancelFileSend:4")},
        {QStringLiteral("SendFileReject('5')"), QStringLiteral("RejectFile:5")},
        {QStringLiteral("SendFileSave('6')"), QStringLiteral("SaveDirectFile:6:0")},
        {QStringLiteral("SendFileSaveAs('6')"), QStringLiteral("SaveDirectFile:6:1")},
        {QStringLiteral("SendFileNext('7')"), QStringLiteral("DeferOfflineFile:7")},
        {QStringLiteral("SendToOffline('8')"), QStringLiteral("SwitchToOffline:8")},
        {QStringLiteral("SendOfflineFileCancel('9')"), QStringLiteral("CancelOfflineUpload:9")},
        {QStringLiteral("SendOfflineFileReject('10')"), QStringLiteral("RejectOfflineFile:10")},
        {QStringLiteral("CompressFolderCancel('1700000000123')"),
         QStringLiteral("CancelFolderCompression:1700000000123")},
        // A text that is no number reads as 0.
        {QStringLiteral("SendFileReject('x')"), QStringLiteral("RejectFile:0")},
    };
    for (const Case& c : cases) {
        chat->calls.clear();
        // Returns after the page has its answer, so the request is already recorded when the next
        // line compares.
        external(c.call);
        EXPECT_EQ(chat->calls, QStringList{c.expected}) << c.call.toStdString();
    }
    // The voice and call links answer and do nothing yet.
    chat->calls.clear();
    // The methods have to exist even without an effect, because calling an undefined one would
    // raise a script error in the page.
    for (const char* name :
         {"SendRecord", "SendVideoConcel", "SendAudioConcel", "RecvVideoAgree", "RecvVideoReject", "RecvAudioAgree",
          "RecvAudioReject", "RecvVideoStop", "RecvAudioStop", "VideoStop", "AudioStop"})
        EXPECT_TRUE(js(QStringLiteral("typeof window.external.%1").arg(QLatin1String(name))) ==
                    QLatin1String("function"))
            << name;
    external(QStringLiteral("RecvAudioStop('1')"));
    EXPECT_TRUE(chat->calls.isEmpty());

    // A click on a link of a real block calls its method with the block's id.
    chat->calls.clear();
    // The calls above were typed by the test. Here the block's own links are clicked, which also
    // proves that the markup carries the right method names and the id 21.
    display()->ShowFileRequestBlock(21, QStringLiteral("Alice"), QStringLiteral("a 大小：1.00KB"));
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("SENDSPAN21")).isEmpty(); }, 10000));
    js(QStringLiteral("document.getElementById('IDTOOFFLINE21').click();1"));
    js(QStringLiteral("document.getElementById('IDCONCEL21').click();1"));
    EXPECT_EQ(chat->calls, (QStringList{QStringLiteral("SwitchToOffline:21"), QStringLiteral("CancelFileSend:21")}));
}

// Failed pictures are gathered and retried together after a quiet delay, so a burst of errors
// leads to one retry. The test steps the clock by hand and calls the timer method itself.
TEST_F(DisplayCallbacksTest, TwoPictureErrorsAreRetriedOnceTogetherWithoutTheFilePrefix) {
    display()->AppendToDisplay(QStringLiteral("<img id='p1' src='none1.png'><img id='p2' src='none2.png'>"));
    // Both pictures come in one fragment, so finding the second means that the first is there too.
    ASSERT_TRUE(waitUntil([&] { return !js(QStringLiteral("document.getElementById('p2')===null")).toBool(); }, 10000));
    CChatDisplayHtmlView* view = display()->View();
    qint64 now = 1000000;
    // Time now moves only when the test adds to now. First error at 1000000, second at 1002000, so
    // the retry is due at 1005000.
    view->m_clock = [&] { return now; };
    external(QStringLiteral("ImgLoadErr('p1','file:///tmp/a.png')"));
    EXPECT_TRUE(view->RetryTimer()->isActive());
    // A second error within the delay moves the retry to 3 s after it.
    now += 2000;
    external(QStringLiteral("ImgLoadErr('p2','file:///tmp/b.png')"));
    EXPECT_TRUE(view->RetryTimer()->isActive());
    EXPECT_TRUE(view->RetryTimer()->isSingleShot());
    EXPECT_EQ(view->RetryTimer()->interval(), CChatDisplayHtmlView::kRetryDelayMs);
    ASSERT_EQ(view->PendingPictures().size(), 2);
    EXPECT_EQ(view->PendingPictures()[0], qMakePair(QStringLiteral("p1"), QStringLiteral("tmp/a.png")));
    EXPECT_EQ(view->PendingPictures()[1], qMakePair(QStringLiteral("p2"), QStringLiteral("tmp/b.png")));

    // 3 s after the first error is too early: nothing is retried and the timer waits on.
    now += 1000;
    // The clock stands at 1003000, so 2000 ms are left until 1005000, and the timer is expected to
    // be set to exactly that rest.
    view->OnTimer(CChatDisplayHtmlView::kRetryTimerId);
    EXPECT_EQ(view->PendingPictures().size(), 2);
    EXPECT_TRUE(view->RetryTimer()->isActive());
    EXPECT_EQ(view->RetryTimer()->interval(), 2000);
    // Another timer of the window changes nothing.
    now += 5000;
    // The clock is now at 1008000 and the retry overdue, so the foreign timer id is the only thing
    // that holds it back.
    view->OnTimer(CChatDisplayHtmlView::kRetryTimerId + 1);
    EXPECT_EQ(view->PendingPictures().size(), 2);
    view->OnTimer(CChatDisplayHtmlView::kRetryTimerId);
    EXPECT_TRUE(view->PendingPictures().isEmpty());
    EXPECT_FALSE(view->RetryTimer()->isActive());
    ASSERT_TRUE(waitUntil(
        [&] {
            // getAttribute gives the text as it was written. The src property would give the
            // address resolved against the page instead.
            return js(QStringLiteral("document.getElementById('p1').getAttribute('src')")).toString() ==
                       QLatin1String("tmp/a.png") &&
                   js(QStringLiteral("document.getElementById('p2').getAttribute('src')")).toString() ==
                       QLatin1String("tmp/b.png");
        },
        10000));
    // Once retried, a picture is not retried again until it fails again.
    view->OnTimer(CChatDisplayHtmlView::kRetryTimerId);
    EXPECT_TRUE(view->PendingPictures().isEmpty());
}

// A page's wish for a new window must lead to a separate program window and leave the conversation
// loaded where it is.
TEST_F(DisplayCallbacksTest, ALinkThatWantsANewWindowOpensInTheClientsWebWindow) {
    // Goes through all top-level widgets, because the new window is not handed back to the caller.
    auto pageWindows = [] {
        QList<CWebPageDlg*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CWebPageDlg*>(w))
                found << dlg;
        return found;
    };
    // Windows that exist already are remembered, so that one of them isn't taken for the result.
    const auto before = pageWindows();
    // The program's web windows, as its start makes them.
    testsupport::WebPageWindows windows(WebPageDlgMaker(WebPageServicesOf(*f.app)));
    // The #new part makes the address recognisable: it must turn up in the new window and must not
    // turn up in the conversation's own address.
    js(QStringLiteral("window.open('about:blank#new','_blank');1"));
    CWebPageDlg* opened = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (CWebPageDlg* dlg : pageWindows())
                if (!before.contains(dlg))
                    opened = dlg;
            // Finding the window isn't enough, as its address can arrive later than the window
            // itself. Both are polled together.
            return opened && opened->GetLocationURL().contains(QStringLiteral("#new"));
        },
        20000));
    // Opened as a new window (1000 x 700, which the offscreen screen turns into a maximised one).
    const IWebPageWindow* window = opened;
    EXPECT_EQ(window->m_newWindow, 1);
    // The conversation itself stays where it was.
    EXPECT_TRUE(display()->IsPageLoaded());
    EXPECT_FALSE(web()->url().toString().contains(QStringLiteral("#new")));
    // The window is top-level and not owned by the fixture, so the test closes it itself.
    opened->DestroyWindow();
}

TEST_F(DisplayCallbacksTest, NotRemindClearsTheRemindFlagOfAKnownUserOnly) {
    CUserRecord* alice = f.app->FindUserRecord(ConversationFixture::kAlice);
    ASSERT_NE(alice, nullptr);
    // The flag has to start at 1, otherwise the 0 at the end would prove nothing.
    ASSERT_EQ(alice->m_remind, 1);
    // An id that belongs to no known user must be ignored and must not touch Alice's record.
    external(QStringLiteral("NotRemind('99999')"));
    EXPECT_EQ(alice->m_remind, 1);
    external(QStringLiteral("NotRemind('%1')").arg(ConversationFixture::kAlice));
    EXPECT_EQ(alice->m_remind, 0);
}

// Keys that would reload the page or open a window are held back by the view, and a dropped file
// must not replace the conversation.
TEST_F(DisplayCallbacksTest, F5AndCtrlNNeverReachThePageAndADroppedFileLeavesIt) {
    // The listener works in the capture phase, so it sees a key before handlers further down in
    // the page. The marker variable would be lost with any reload, which the end of the test makes
    // use of.
    js(QStringLiteral("window.keys=[];document.addEventListener('keydown',function(e){window.keys.push(e.key)},true);"
                      "window.marker=1;1"));
    web()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return web()->focusProxy() != nullptr; }, 10000));
    // The web view passes its focus to an inner widget that takes the input, so key events have to
    // be sent there and not to the view.
    QWidget* target = web()->focusProxy();
    QTest::keyClick(target, Qt::Key_F5);
    QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier);
    // An ordinary key goes last: when b has arrived, the two keys before it would have arrived as
    // well.
    QTest::keyClick(target, Qt::Key_B);
    ASSERT_TRUE(waitUntil([&] { return js(QStringLiteral("window.keys.indexOf('b')>=0")).toBool(); }, 10000));
    // The Ctrl key itself reaches the page; F5 and the N under it do not.
    EXPECT_EQ(js(QStringLiteral("window.keys.filter(function(k){return k!=='Control'}).join(',')")).toString(),
              QStringLiteral("b"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dropped.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the event's accepted state and drop action can be read on the
    // next lines.
    QCoreApplication::sendEvent(web(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(web(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Still the same page, which nothing reloaded.
    EXPECT_EQ(js(QStringLiteral("window.marker")).toInt(), 1);
    // Had the view followed the drop as a browser does, its address would now be that of the local
    // file.
    EXPECT_FALSE(web()->url().isLocalFile());
    EXPECT_TRUE(chat->calls.isEmpty());
}

// ReceivePath turns an offered name into a full path in the save folder. Only the last part of the
// name counts, and a name already taken gets a number.
TEST_F(DisplayCallbacksTest, SavingIntoTheReceiveFolderKeepsNamesPlainAndUnique) {
    QTemporaryDir docs;
    f.app->m_documentsFolder = docs.path() + QLatin1Char('/');
    f.app->m_setupPages.m_fileFolder.clear();
    // Empty save folder: the documents folder.
    EXPECT_EQ(chat->ReceivePath(QStringLiteral("a.txt")), docs.filePath(QStringLiteral("a.txt")));
    QFile taken(docs.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    // The number goes before the extension, so the file keeps its type: a.txt becomes a[1].txt.
    EXPECT_EQ(chat->ReceivePath(QStringLiteral("a.txt")), docs.filePath(QStringLiteral("a[1].txt")));

    // A save folder that is missing is made.
    const QString inbox = docs.filePath(QStringLiteral("in/box"));
    f.app->m_setupPages.m_fileFolder = inbox;
    struct Case {
        QString offered;
        QString expected; // empty: nothing is saved
    };
    const Case cases[] = {
        {QStringLiteral("report.doc"), inbox + QStringLiteral("/report.doc")},
        {QStringLiteral("../../x"), inbox + QStringLiteral("/x")},
        {QStringLiteral("..\\..\\y.txt"), inbox + QStringLiteral("/y.txt")},
        {QStringLiteral("/etc/passwd"), inbox + QStringLiteral("/passwd")},
        {QStringLiteral(""), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("sub/"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chat->ReceivePath(c.offered), c.expected) << c.offered.toStdString();
    // Two levels, in and box, were missing before the first call.
    EXPECT_TRUE(QDir(inbox).exists());

    // Through the link: the chat window gets the path; a name that leaves nothing saves nothing.
    external(QStringLiteral("SendOfflineFileSave('3')"));
    // Asking for a path doesn't create the file, so report.doc is still free here and gets no
    // number.
    EXPECT_EQ(chat->calls, QStringList{QStringLiteral("SaveOfflineFile:3:") + inbox + QStringLiteral("/report.doc")});
    chat->calls.clear();
    chat->offlineName = QStringLiteral("../");
    external(QStringLiteral("SendOfflineFileSave('3')"));
    EXPECT_TRUE(chat->calls.isEmpty());
}

// Starts with the rule for completing a chosen name and then goes through the link, with the save
// dialog replaced by a function.
TEST_F(DisplayCallbacksTest, SaveAsTakesTheOfferedExtensionAndADeclinedDialogSavesNothing) {
    // The added part runs from the first dot of the offered name, so a.tar.gz gives .tar.gz. A
    // chosen name with its own extension stays as it is, and .profile counts as a name without
    // one, since its only dot comes first.
    const struct {
        QString chosen, offered, expected;
    } cases[] = {
        {QStringLiteral("/d/report"), QStringLiteral("report.doc"), QStringLiteral("/d/report.doc")},
        {QStringLiteral("/d/report"), QStringLiteral("a.tar.gz"), QStringLiteral("/d/report.tar.gz")},
        {QStringLiteral("/d/report.txt"), QStringLiteral("report.doc"), QStringLiteral("/d/report.txt")},
        {QStringLiteral("/d.x/report"), QStringLiteral(".profile"), QStringLiteral("/d.x/report")},
        {QStringLiteral("/d/report"), QStringLiteral("noext"), QStringLiteral("/d/report")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CChat::CompleteExtension(c.chosen, c.offered), c.expected) << c.chosen.toStdString();

    QStringList offered;
    // An empty path is how a declined dialog reports itself. The suggested name is noted, to show
    // that the dialog was really asked.
    chat->m_chooseSavePath = [&](const QString& name) {
        offered << name;
        return QString();
    };
    external(QStringLiteral("SendOfflineFileSaveAs('2')"));
    EXPECT_EQ(offered, QStringList{QStringLiteral("report.doc")});
    EXPECT_TRUE(chat->calls.isEmpty());

    // The person typed no extension, so .doc from the offered report.doc is added before the path
    // reaches the chat window.
    chat->m_chooseSavePath = [](const QString&) { return QStringLiteral("/chosen/report"); };
    external(QStringLiteral("SendOfflineFileSaveAs('2')"));
    EXPECT_EQ(chat->calls, QStringList{QStringLiteral("SaveOfflineFile:2:/chosen/report.doc")});
    // A server name with folder parts offers, and completes with, its plain name only.
    chat->calls.clear();
    offered.clear();
    // Reduced to its last part this is oc. The dots in evil.sh and report.d belong to folder
    // parts, so they must not supply an extension, and the chosen path stays /chosen/report.
    chat->offlineName = QStringLiteral("..\\../x/evil.sh/../report.d/oc");
    chat->m_chooseSavePath = [&](const QString& name) {
        offered << name;
        return QStringLiteral("/chosen/report");
    };
    external(QStringLiteral("SendOfflineFileSaveAs('2')"));
    EXPECT_EQ(offered, QStringList{QStringLiteral("oc")});
    EXPECT_EQ(chat->calls, QStringList{QStringLiteral("SaveOfflineFile:2:/chosen/report")});
}

// Three steps are covered: a plain document is opened, an item that could run is only shown in its
// folder, and if showing fails the folder is opened. The person is told only when that last step
// fails too.
TEST_F(DisplayCallbacksTest, OpeningActsOnlyInsideTheReceiveFoldersAndNeverStartsAProgram) {
    // What the person is told, in the program's words.
    struct Language {
        // Member initialisers run before the constructor body, so this keeps the old file name
        // before the body overwrites it.
        QString old = g_strLangFile;
        Language() {
            g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_eng.ini");
            g_arrIniLines.clear();
        }
        // Runs on every way out of the test, including a failed assertion. The lines are cleared
        // here too, so that later texts aren't taken from the English file.
        ~Language() {
            g_strLangFile = old;
            g_arrIniLines.clear();
        }
    } language;
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    f.app->m_setupPages.m_fileFolder = dir.path();
    // Creates a small file in the receive folder with just the given permissions and returns its
    // full path.
    auto make = [&](const QString& name, QFile::Permissions perms) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        file.setPermissions(perms);
        return dir.filePath(name);
    };
    const auto plain = QFile::ReadOwner | QFile::WriteOwner;
    const QString doc = make(QStringLiteral("a.txt"), plain);
    const QString program = make(QStringLiteral("run.sh"), plain | QFile::ExeOwner);
    // The launcher and the script have no execute bit, so they have to be recognised by their
    // names; run.sh above has the bit set.
    const QString launcher = make(QStringLiteral("app.desktop"), plain);
    const QString script = make(QStringLiteral("setup.py"), plain);
    const QString outside = elsewhere.filePath(QStringLiteral("b.txt"));
    // The copy makes the outside file a real one, so that it's refused for where it lies and not
    // for being missing.
    QFile(doc).copy(outside);
    // A link inside the folder that leads out of it counts where it leads.
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    QFile::link(outside, link);

    struct Case {
        // Name of the window.external method that the link calls.
        const char* method;
        QString path;
        bool showerWorks;
        QStringList expected;
        // Whether a program takes what is opened; where nothing shows an item, the person is told
        // where it lies.
        bool openerWorks = true;
        // Rows that leave out the last two values get a working opener and expect no message.
        bool tells = false;
    };
    // An empty expected list means that neither hook may be called, as for outside files, missing
    // ones, an empty path and a folder passed as an archive. A document that no program takes is
    // tried once, without fallback or message.
    const Case cases[] = {
        {"OpenSendFile", doc, true, {QStringLiteral("open:") + doc}},
        {"OpenSendFile", program, true, {QStringLiteral("show:") + program}},
        {"OpenSendFile", launcher, true, {QStringLiteral("show:") + launcher}},
        {"OpenSendFile", script, true, {QStringLiteral("show:") + script}},
        {"OpenSendFile", outside, true, {}},
        {"OpenSendFile", link, true, {}},
        {"OpenSendFile", QStringLiteral("/usr/bin/xterm"), true, {}},
        {"OpenSendFile",
         dir.filePath(QStringLiteral("../") + QFileInfo(elsewhere.path()).fileName() + "/b.txt"),
         true,
         {}},
        {"OpenSendFolder", outside, true, {}},
        {"OpenSendZipFile", outside, true, {}},
        {"OpenSendFile", program, false, {QStringLiteral("show:") + program, QStringLiteral("open:") + dir.path()}},
        {"OpenSendFile", dir.filePath(QStringLiteral("missing.txt")), true, {}},
        {"OpenSendFile", QString(), true, {}},
        {"OpenSendFolder", doc, true, {QStringLiteral("show:") + doc}},
        {"OpenSendFolder", doc, false, {QStringLiteral("show:") + doc, QStringLiteral("open:") + dir.path()}},
        {"OpenSendFolder", dir.filePath(QStringLiteral("missing")), true, {}},
        {"OpenSendFolder",
         doc,
         false,
         {QStringLiteral("show:") + doc, QStringLiteral("open:") + dir.path()},
         false,
         true},
        {"OpenSendFile",
         program,
         false,
         {QStringLiteral("show:") + program, QStringLiteral("open:") + dir.path()},
         false,
         true},
        {"OpenSendFolder", doc, true, {QStringLiteral("show:") + doc}, false},
        {"OpenSendFile", doc, true, {QStringLiteral("open:") + doc}, false},
        {"OpenSendZipFile", dir.filePath(QStringLiteral("gone.zip")), true, {}},
        {"OpenSendZipFile", dir.path(), true, {}},
    };
    for (const Case& c : cases) {
        // Both records are cleared for each row, as the lists are compared in full.
        opened.clear();
        told.clear();
        showerWorks = c.showerWorks;
        openerWorks = c.openerWorks;
        // The path as a received block's link writes it: inside a script string.
        external(QStringLiteral("%1(\"%2\")").arg(QLatin1String(c.method), c.path));
        EXPECT_EQ(opened, c.expected) << c.method << " " << c.path.toStdString();
        // The box comes once the page's call has returned: a box due is there after another
        // round to the page.
        js(QStringLiteral("1"));
        EXPECT_TRUE(waitUntil([&] { return told.size() == (c.tells ? 1 : 0); }))
            << c.method << " " << c.path.toStdString();
        // The size check above doesn't stop the test, so value(0) is used: on an empty list it
        // gives an empty text, where an index would be out of range.
        if (c.tells) {
            EXPECT_TRUE(told.value(0).startsWith(QLatin1String("No program on this computer shows folders")) &&
                        told.value(0).contains(c.path))
                << told.value(0).toStdString();
        }
    }
}

// A received archive opened from its block is unpacked beside itself by the safe unpacking and
// its folder shown; one whose entries reach outside writes nothing there and shows nothing.
TEST_F(DisplayCallbacksTest, AnOpenedArchiveUnpacksInsideItsFolderOnly) {
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString inbox = dir.filePath(QStringLiteral("inbox"));
    // Both folders exist beforehand, so an entry that got out would have a place to land and would
    // be noticed.
    QDir().mkpath(outside);
    QDir().mkpath(inbox);
    f.app->m_setupPages.m_fileFolder = inbox;
    const QString hostile = inbox + QStringLiteral("/bad.1.QNFolser7z");
    // One ordinary entry, one that climbs out with ../ and one with an absolute path. The ordinary
    // one must not be left behind either: a single bad entry rejects the whole archive.
    ASSERT_TRUE(writeZip(hostile, {ZipEntrySpec("docs/ok.txt", "ok"), ZipEntrySpec("../outside/escape.txt", "x"),
                                   ZipEntrySpec(outside.toUtf8() + "/abs.txt", "y")}));
    // As a block's link writes it: Windows separators, doubled inside the script string.
    external(QStringLiteral("OpenSendZipFile(\"%1\")").arg(QString(hostile).replace(QLatin1Char('/'), "\\\\")));
    // Unpacking goes on after the link's call has returned, so the results may be looked at only
    // when no job is pending.
    ASSERT_TRUE(waitUntil([&] { return chat->PendingFolderJobs() == 0; }, 60000));
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    // A rejected archive stays where it is, in contrast to the unpacked one at the end.
    EXPECT_TRUE(QFile::exists(hostile));
    EXPECT_FALSE(QFile::exists(inbox + QStringLiteral("/docs/ok.txt")));

    const QString good = inbox + QStringLiteral("/docs.2.QNFolser7z");
    ASSERT_TRUE(writeZip(good, {ZipEntrySpec("docs/ok.txt", "ok")}));
    // The same link with forward slashes, so both ways of writing a path are covered.
    external(QStringLiteral("OpenSendZipFile(\"%1\")").arg(good));
    ASSERT_TRUE(waitUntil([&] { return chat->PendingFolderJobs() == 0; }, 60000));
    // Nothing was recorded for the rejected archive, so this single entry belongs to the good one.
    // The folder opened is the one that holds the archive.
    EXPECT_EQ(opened, QStringList{QStringLiteral("open:") + inbox});
    EXPECT_TRUE(QFile::exists(inbox + QStringLiteral("/docs/ok.txt")));
    // After a successful unpacking the archive is removed and only its content remains.
    EXPECT_FALSE(QFile::exists(good));
}
