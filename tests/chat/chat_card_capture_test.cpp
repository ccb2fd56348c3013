// The smaller actions of a real chat window: the card menu's commands in their order and the
// copies they make, the signature's double-click, a captured picture stored for the editor (or
// nothing when the capture was cancelled), the e-mail button and the discussion-group page.

#include "chat/chat.h"
#include "chat/chat_write.h"
#include "chat/conversation_window_factory.h"
#include "core/app_messages.h"
#include "core/qn_utility_web_page.h"
#include "directory/member_info.h"
#include "platform/ui.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "webwindow/web_page_dlg.h"
#include "support/conversation_fixture.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A card that only counts its copies and its questions about the user's online state.
class CopyingCard : public IUserCard {
public:
    // The counters belong to the fixture, not to the card, so a test can read them at any time
    // without reaching into the member panel that holds the cards.
    CopyingCard(int* copies, int* stateQueries) : m_copies(copies), m_stateQueries(stateQueries) {}
    // The window gets a parent in Create(), and a parent deletes its children. The QPointer turns
    // null when that happens first, so this delete then does nothing; otherwise the card removes
    // the window itself.
    ~CopyingCard() override { delete m_window.data(); }
    QWidget* Window() const override { return m_window.data(); }
    void Create(QWidget* parent) override { m_window = new QWidget(parent); }
    void ShowUser(int uid) override { m_uid = uid; }
    void OnCopyCard() override { ++*m_copies; }
    void RefreshOnlineState() override { ++*m_stateQueries; }

private:
    int* m_copies;
    int* m_stateQueries;
    int m_uid = 0;
    QPointer<QWidget> m_window;
};

// Opens a real chat window with Alice through the session, with counting cards in the place of the
// real ones. The counters tell the peer's card from the own one, so each test can see which of the
// two was asked.
class ChatCardCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.app->m_setup.m_showSidebar = 0;
        // The factory and the card maker below must both be set before OpenChatWindow(), because
        // the window and its cards are built inside that call.
        f.session->SetWindowFactory(std::make_unique<ConversationWindowFactory>(
            *f.app, *f.app, f.app->Services(), f.app->Directory(), f.app->m_notices.WindowQueues(), f.app->Settings(),
            f.app->m_chatShared));
        // The member panel makes the peer's card first, then the own one.
        int made = 0;
        // The lambda is mutable and counts in its own copy of made: the first call sees 0 and gets
        // the peer's counters, each later call gets the own ones. The local variable of SetUp()
        // can therefore go out of scope.
        f.app->m_chatShared.Cards() = [this, made]() mutable -> std::unique_ptr<IUserCard> {
            const bool peer = made++ == 0;
            return std::make_unique<CopyingCard>(peer ? &peerCopies : &ownCopies,
                                                 peer ? &peerStateQueries : &ownStateQueries);
        };
        chat = f.session->OpenChatWindow(f.app->GetUsers().FindByUid(ConversationFixture::kAlice));
        // A fatal failure in SetUp() keeps the test body from running, so the tests may use chat
        // without looking at it again.
        ASSERT_NE(chat, nullptr);
        chat->m_tell = [](const QString&) {};
    }

    // A temp folder that does not exist gives an empty list too, so "nothing stored" also holds
    // when the folder was never made.
    QStringList picturesInTemp() const {
        return QDir(f.app->m_dataFolder + QStringLiteral("/temp")).entryList({QStringLiteral("*.png")}, QDir::Files);
    }

    ConversationFixture f;
    CChat* chat = nullptr;
    int peerCopies = 0;
    int ownCopies = 0;
    int peerStateQueries = 0;
    int ownStateQueries = 0;
};

TEST_F(ChatCardCaptureTest, CardMenuOffersItsFourCommandsAndEachCopiesWhatItSays) {
    auto* signature = qobject_cast<QLabel*>(platform::DlgItem(chat, 1083));
    ASSERT_NE(signature, nullptr);
    // The markup characters are there to show that the signature is copied as it is written, tags
    // included.
    signature->setText(QStringLiteral("今天也要加油 <b>!</b>"));

    QList<QPair<int, QString>> offered;
    int choose = 0;
    // Stands in for the running menu: it notes the entries and returns the command to carry out.
    // Both offered and choose are captured by reference, so a later change of choose decides the
    // next call; 0 is a menu closed without a choice.
    chat->m_trackMenu = [&](QMenu& menu, const QPoint&) {
        offered.clear();
        for (QAction* a : menu.actions())
            offered.append({a->data().toInt(), a->text()});
        return choose;
    };
    chat->OnCommand(12302);
    EXPECT_EQ(offered, (QList<QPair<int, QString>>{{32840, QStringLiteral("刷新名片信息")},
                                                   {32843, QStringLiteral("复制个性签名")},
                                                   {32842, QStringLiteral("复制本人信息")},
                                                   {32841, QStringLiteral("复制对方信息")}}));

    struct Row {
        int command;
        int peer;
        int own;
        const char* clipboard;
    };
    // Only 32843 writes the clipboard here. The two card commands end in OnCopyCard(), which just
    // counts: for 32842 the own counter goes from 0 to 1, the peer's stays 0 and the clipboard
    // still reads "before".
    const Row rows[] = {
        {0, 0, 0, "before"},
        {32843, 0, 0, "今天也要加油 <b>!</b>"},
        {32842, 0, 1, "before"},
        {32841, 1, 0, "before"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // Text and counters start afresh for each row; without this the signature copied by the
        // second row would still be on the clipboard in the third.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        peerCopies = ownCopies = 0;
        choose = row.command;
        chat->OnCommand(12302);
        EXPECT_EQ(peerCopies, row.peer);
        EXPECT_EQ(ownCopies, row.own);
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(row.clipboard));
    }
}

// The peer's card asks the page again when the session hears that the peer came or went (at once,
// or with the session's next round when the last time was moments ago); a notice that changes
// nothing, or one about somebody else, leaves the cards alone.
TEST_F(ChatCardCaptureTest, ThePeersCardAsksAgainWhenThePeerComesOrGoes) {
    struct Row {
        const char* name;
        int uid;
        uint32_t state;
        int peerQueries;
    };
    // The order of the rows matters, as each starts from the state the one before left. The second
    // expects no question only because the first already set Alice to 1, and the last needs the 0
    // of the row before it.
    const Row rows[] = {
        {"the peer comes", ConversationFixture::kAlice, 1, 1},
        {"the peer is still there", ConversationFixture::kAlice, 1, 0},
        {"somebody else comes", ConversationFixture::kBob, 1, 0},
        {"the peer goes", ConversationFixture::kAlice, 0, 1},
        {"the peer comes back", ConversationFixture::kAlice, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = peerStateQueries;
        CPackState notice;
        notice.SetType(PT_USER_STATE);
        notice.SetUid(static_cast<uint32_t>(row.uid));
        notice.SetState(row.state);
        f.fromServer(notice.Serialize());
        f.settle();
        EXPECT_TRUE(waitUntil(
            [&] { return f.app->GetUsers().FindByUid(row.uid)->GetOnlineState() == static_cast<int32_t>(row.state); }));
        // The counter runs on through all rows, so the difference to its value at the start of the
        // row is compared. The wait leaves time for a question that only comes with the session's
        // next round.
        EXPECT_TRUE(waitUntil([&] { return peerStateQueries - before == row.peerQueries; }))
            << peerStateQueries - before;
        EXPECT_EQ(ownStateQueries, 0);
    }
}

TEST_F(ChatCardCaptureTest, DoubleClickOnTheSignatureCopiesItEvenWhenEmpty) {
    auto* signature = qobject_cast<QLabel*>(platform::DlgItem(chat, 1083));
    ASSERT_NE(signature, nullptr);
    // The empty text must replace "before" as well: an empty signature is copied, not skipped.
    for (const QString& text : {QStringLiteral("签名一行"), QString()}) {
        signature->setText(text);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseDClick(signature, Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), text);
    }
}

TEST_F(ChatCardCaptureTest, ConfirmedCaptureIsStoredForTheEditorAndACancelledOneLeavesNothing) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    int ran = 0;
    int result = 0;
    QWidget* overlayParent = nullptr;
    // Plays the capture overlay. A result of 1 means confirmed, and the picture travels by way of
    // the clipboard; with 0 the clipboard is left alone.
    chat->Write()->m_runCaptureOverlay = [&](QWidget* parent) {
        ++ran;
        overlayParent = parent;
        if (result == 1)
            QApplication::clipboard()->setImage(picture);
        return result;
    };
    // A picture left on the clipboard by something else could otherwise be taken for a capture in
    // the cancelled run.
    QApplication::clipboard()->clear();

    // Cancelled: nothing stored.
    chat->InsertScreenCapture();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(overlayParent, chat->Write());
    EXPECT_TRUE(picturesInTemp().isEmpty());

    // Confirmed, from the editor's own capture button: the picture is stored as a PNG.
    result = 1;
    platform::sendMessage(chat->Write(), platform::WM_COMMAND, 13640);
    EXPECT_EQ(ran, 2);
    const QStringList stored = picturesInTemp();
    // Exactly one file after two runs shows both that the cancelled run stored nothing and that
    // the confirmed one stored its picture once.
    ASSERT_EQ(stored.size(), 1);
    const QImage back(f.app->m_dataFolder + QStringLiteral("/temp/") + stored.front());
    EXPECT_EQ(back.size(), picture.size());
    // PNG keeps pixels exactly, so the colours can be compared for equality; one pixel is enough
    // in a picture filled with one colour.
    EXPECT_EQ(back.pixel(5, 5), picture.pixel(5, 5));
}

// A web-page window that only keeps what it was asked to show.
class RecordingWebPage : public IWebPageWindow {
public:
    // The page enters itself in the test's list, which is how the test gets hold of a window that
    // the code under test asked the factory for.
    explicit RecordingWebPage(QList<RecordingWebPage*>* made) { made->append(this); }
    void Create() override {}
    void DestroyWindow() override {}
    QString GetLocationURL() const override { return url; }
    void Relayout(int, int) override {}
    void BringToForeground() override {}
    void ShowWindow(int command) override { shown = command; }
    void Restore() override {}
    void Navigate(const QString& u) override { url = u; }
    void Maximise() override {}
    QString url;
    int shown = 0;
};

TEST_F(ChatCardCaptureTest, EmailGoesToTheMainWindowOnlyWhenThereIsOneAndTheDiscussionPageNamesThePeer) {
    QList<QPair<uintptr_t, intptr_t>> events;
    f.mainWindow.target.onEvent = [&](platform::Message& m) {
        if (m.msg == WM_APP_EVENT)
            events.append({m.wParam, m.lParam});
    };
    chat->OnCommand(13811);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    // The event carries the chat window itself as its second parameter, as a pointer turned into a
    // number.
    EXPECT_EQ(events, (QList<QPair<uintptr_t, intptr_t>>{{20036, reinterpret_cast<intptr_t>(chat)}}));

    events.clear();
    f.app->SetMainWindow(nullptr);
    chat->OnCommand(13811);
    // Gives an event that should not come the chance to arrive before the list is checked.
    f.settle();
    EXPECT_TRUE(events.isEmpty());
    f.app->SetMainWindow(&f.mainWindow);

    QList<RecordingWebPage*> made;
    CQNUtility::SetWebPageWindowFactory([&] { return new RecordingWebPage(&made); });
    chat->OnCommand(13820);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.front()->url,
              f.app->m_setup.GetOAServerUrl() +
                  QStringLiteral("/vantrel/im_discuss/disc_create.php?UID_STR=%1").arg(ConversationFixture::kAlice));
    EXPECT_EQ(made.front()->m_customSize, 0);
    EXPECT_EQ(made.front()->shown, CQNUtility::SW_SHOWNORMAL);
    EXPECT_EQ(made.front()->m_notifyOnClose, 1);
    EXPECT_EQ(made.front()->m_newWindow, 1);
    // The factory is global and its lambda refers to the local list, so it must be taken out
    // before this test ends.
    CQNUtility::SetWebPageWindowFactory(nullptr);
    // DestroyWindow() does nothing in this class, so the pages are deleted here.
    for (RecordingWebPage* page : made)
        delete page;
}

} // namespace
