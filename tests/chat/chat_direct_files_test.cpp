/*
 * Drives a real chat window's direct file transfers in both directions against scripted send and
 * receive threads. A test lets the window send something or hands it an offer, which gives the
 * transfer an id and an item in the thread; Report() on that id then plays the thread's part, and
 * deliver() lets the window handle what was posted. Results are read from the page's block for the
 * id, the "number:id" messages the window posted back, the transfer count and the History table.
 * Window and thread share the items, so tests often change an item just before reporting on it.
 * Sends that turn into offline uploads are only noted down.
 */
#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_display_html_view.h"
#include "chat/chat_write.h"
#include "chat/chat_write_html_view.h"
#include "core/app_messages.h"
#include "core/cpp_sqlite3.h"
#include "core/qn_utility_language.h"
#include "platform/ui.h"
#include "support/conversation_fixture.h"
#include "support/eval_js.h"
#include "support/folder_chooser_runs.h"
#include "support/scripted_file_threads.h"
#include "support/wait.h"
#include "transfer/file_transfer_threads.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

// A chat window whose offline side is only written down: that side has its own tests.
class DirectChat : public CChat {
public:
    using CChat::CChat;
    // One list for both overrides, so that the order of files and folders can be checked too; the
    // prefix tells which of the two methods was called.
    QStringList offline;
    void SendOfflineFile(const QString& path) override { offline << QStringLiteral("file:") + path; }
    void SendFolderOffline(const QString& path) override { offline << QStringLiteral("folder:") + path; }
};

// One row of the peer's history table. In these tests submit is 1 for what the user sent and 0 for
// what came from the peer.
struct HistoryRow {
    int submit;
    QString time;
    QString content;
};

// Holds a shown chat window with Alice whose page has loaded, joined to the two scripted threads.
// Questions, messages and events to the main window are recorded instead of shown. The page is the
// real one, so blocks and links are checked in the document itself.
class DirectFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The texts the blocks and notices show come from the shipped language file.
        oldLanguage = g_strLangFile;
        // The file name and the lines read from it are globals that outlive the test. Both are
        // changed together here and again in TearDown(), so no text of one language file is served
        // under the name of another.
        g_strLangFile = QStringLiteral(VANTREL_TEST_LANGUAGE_DIR "/Multi_chs.ini");
        g_arrIniLines.clear();
        f.app->m_setup.m_showSidebar = 0;
        // Offers wait for an answer unless a test switches this on; with it on, an offer would be
        // saved as soon as it is shown.
        f.app->m_setup.m_autoReceiveFiles = 0;
        f.app->m_documentsFolder = docs.path() + QLatin1Char('/');
        // With no receive folder set, saving falls back to the documents folder, which is the
        // temporary docs folder here. Tests can therefore expect paths below docs.
        f.app->m_setupPages.m_fileFolder.clear();
        // The application only borrows the two threads, which are members of this fixture;
        // TearDown() takes the pointers out again before the members go.
        f.app->m_pSendThread = &send;
        f.app->m_pRecvThread = &recv;
        f.mainWindow.target.onEvent = [this](platform::Message& m) {
            if (m.msg == WM_APP_EVENT && m.wParam == NOTIFY_CONTACT_ACTIVITY)
                ++mainWindowTold;
        };
        chat = std::make_unique<DirectChat>(*f.app, *f.app, f.app->Services(), f.app->Directory(),
                                            f.app->m_notices.WindowQueues(), f.app->Settings(), f.app->m_chatShared);
        chat->m_peerUid = ConversationFixture::kAlice;
        chat->m_peerName = QStringLiteral("Alice");
        // The hook reads answer at the time of the question, so a test can change its mind between
        // two calls.
        chat->m_ask = [this](const QString& q) {
            asked << q;
            return answer;
        };
        chat->m_tell = [this](const QString& t) { told << t; };
        // Each offer drawn as it comes; the pace has its own tests below.
        chat->m_offerRowsIntervalMs = 0;
        chat->show();
        // The page's showMsg function is replaced right after this, which needs a loaded page: a
        // load finishing later would bring the original function back.
        ASSERT_TRUE(waitUntil([&] { return chat->Display()->IsPageLoaded(); }, 20000));
        // The notice bar's texts, as the page was asked to show them.
        js(QStringLiteral("window.notices=[];window.showMsg=function(t){window.notices.push(t);};1"));
    }
    void TearDown() override {
        // The window goes first, while the threads and the language file it works with are still
        // in place.
        chat.reset();
        f.app->m_pSendThread = nullptr;
        f.app->m_pRecvThread = nullptr;
        g_strLangFile = oldLanguage;
        g_arrIniLines.clear();
    }

    // Scripts run through the display's View(), which first sends the page whatever is still
    // waiting, so a result includes the window's latest writes.
    QVariant js(const QString& script) { return evalJs(chat->Display()->View(), script, 10000); }
    // Hands the window what the threads posted; the page then answers after the window's writes.
    void deliver() { QCoreApplication::sendPostedEvents(); }
    // A missing element and an empty one both give an empty string, so isEmpty() on the result can
    // mean that no block was ever made.
    QString inner(const QString& id) {
        return js(QStringLiteral("(function(){var e=document.getElementById('%1');return e?e.innerHTML:'';})()")
                      .arg(id))
            .toString();
    }
    // The list grows from SetUp() on and is never emptied, so a test sees all notices since the
    // window opened, in their order.
    QStringList notices() { return js(QStringLiteral("window.notices")).toStringList(); }
    // The table exists only once something was written for the peer; until then there are no rows,
    // and a query would fail. Sorting by ID gives the rows in the order of their places in the
    // history.
    QList<HistoryRow> history() {
        QList<HistoryRow> rows;
        CppSQLite3DB& db = f.app->GetDatabase();
        const QString table = QStringLiteral("Hist%1").arg(ConversationFixture::kAlice);
        if (!db.HasTable(table))
            return rows;
        CppSQLite3Query q = db.Query(("select SUBMIT,UPDATETIME,CONTENT from " + table + " order by ID").toUtf8());
        for (; !q.IsAtEnd(); q.Next())
            rows << HistoryRow{q.GetIntAt(0), q.GetTextAt(1), q.GetTextAt(2)};
        return rows;
    }
    // Makes the folders above the file too, and cuts off an existing file's old content, so the
    // size is exactly the one asked for. The path comes back so that the call can stand inside
    // another.
    QString makeFile(const QString& path, int size) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return path;
    }
    // A direct send the window registered and offered.
    uint32_t offerFile(const QString& name = QStringLiteral("a.txt"), int size = 512) {
        // The last argument is 0 for a file and 1 for a folder. The thread numbers its items from
        // nextId upwards, so once the send is registered its id is one less than nextId; with no
        // thread set the returned number means nothing.
        chat->SendFileOrFolder(makeFile(dir.filePath(name), size), 0);
        return send.nextId - 1;
    }
    // How many elements of the page match the selector.
    int count(const QString& selector) {
        // The selector is placed between single quotes in the script, so it must not contain any
        // itself.
        return js(QStringLiteral("document.querySelectorAll('%1').length").arg(selector)).toInt();
    }
    // A direct offer from the peer as the session hands it on.
    uint32_t incomingOffer(const QString& name = QStringLiteral("b.txt"), uint64_t size = 2048) {
        // The item must be in the thread before the window is told, because the window looks
        // transfers up there by id.
        const uint32_t id = recv.AddOffer(ConversationFixture::kAlice, chat.get(), name, size);
        chat->ShowFileOffer(recv.OfferOf(id));
        return id;
    }

    ConversationFixture f;
    QTemporaryDir docs;
    QTemporaryDir dir;
    ScriptedSendThread send;
    ScriptedRecvThread recv;
    std::unique_ptr<DirectChat> chat;
    QStringList asked;
    QStringList told;
    bool answer = true;
    int mainWindowTold = 0;
    QString oldLanguage;
};

} // namespace

// A send is registered, offered and counted in one go; the parts below change one condition each
// and watch which of these steps still happen.
TEST_F(DirectFilesTest, SendingAFileOrFolderOffersItAndCountsIt) {
    const uint32_t file = offerFile(QStringLiteral("a.txt"), 512);
    // The offer leaves as one message 1725 with the transfer's id.
    EXPECT_EQ(send.posted, QStringList{QStringLiteral("1725:%1").arg(file)});
    EXPECT_EQ(chat->m_transferCount, 1);
    const QString block = inner(QStringLiteral("SENDSPAN%1").arg(file));
    EXPECT_TRUE(block.contains(QStringLiteral("文件[a.txt]"))) << block.toStdString();
    // 512 bytes are shown in units of 1024: 512 / 1024 = 0.50.
    EXPECT_TRUE(block.contains(QStringLiteral("0.50"))) << block.toStdString();

    // A folder: its own name, the size of every file below it.
    const QString folder = dir.filePath(QStringLiteral("docs"));
    makeFile(folder + QStringLiteral("/one.bin"), 512);
    // The second file lies one folder deeper, so the total of 512 + 1024 = 1536 only comes out if
    // the folder is walked all the way down.
    makeFile(folder + QStringLiteral("/sub/two.bin"), 1024);
    chat->SendFileOrFolder(folder, 1);
    const uint32_t folderId = send.nextId - 1;
    ASSERT_TRUE(send.FindItem(folderId));
    EXPECT_EQ(send.FindItem(folderId)->m_folder, 1u);
    EXPECT_EQ(send.FindItem(folderId)->m_fileSize, 1536u);
    EXPECT_TRUE(inner(QStringLiteral("SENDSPAN%1").arg(folderId)).contains(QStringLiteral("文件夹[docs]")));
    EXPECT_EQ(send.posted.last(), QStringLiteral("1725:%1").arg(folderId));
    EXPECT_EQ(chat->m_transferCount, 2);

    // A packed folder is registered for its offline send, without an offer or a block.
    send.posted.clear();
    // The ending of the name marks a packed folder. It counts as a transfer, so the count goes
    // from 2 to 3, but no 1725 is posted, because its upload goes another way.
    const uint32_t packed = offerFile(QStringLiteral("docs.20261213.QNFolser7z"));
    EXPECT_TRUE(send.FindItem(packed));
    EXPECT_TRUE(send.posted.isEmpty());
    EXPECT_TRUE(inner(QStringLiteral("SENDSPAN%1").arg(packed)).isEmpty());
    EXPECT_EQ(chat->m_transferCount, 3);
    deliver();
    // The notes to the main window are posted, so they arrive only with deliver(): one each for
    // the file, the folder and the packed folder.
    EXPECT_EQ(mainWindowTold, 3);

    // Without the send thread nothing is registered or counted; the main window still hears.
    f.app->m_pSendThread = nullptr;
    offerFile(QStringLiteral("c.txt"));
    EXPECT_EQ(chat->m_transferCount, 3);
    deliver();
    EXPECT_EQ(mainWindowTold, 4);
    // A file that does not exist is not sent at all.
    f.app->m_pSendThread = &send;
    chat->SendFileOrFolder(dir.filePath(QStringLiteral("missing.txt")), 0);
    EXPECT_EQ(chat->m_transferCount, 3);
}

// Runs every kind of report through one window. Each row makes a fresh transfer, reports once and
// then checks the block, the count, the message back to the thread and the history, and finally
// reports the same end again.
TEST_F(DirectFilesTest, EachReportRewritesItsBlockAndCountsTheTransferDownOnce) {
    struct Case {
        const char* name;
        bool sending;
        bool relayed; // the server relays it as an offline file
        uint32_t msg;
        uintptr_t code;
        const char* blockText;
        int countAfter;
        const char* threadMessage; // "" none; else the message number, posted with the id
        int historySubmit;         // -1: no history row
    };
    // A report is either the general event with a code or a message number of its own with code 0.
    // Whether the item is relayed changes the meaning: 1334 is a refusal by the peer for a direct
    // send, but a file over the server's size limit for a relayed one.
    const Case cases[] = {
        {"send started", true, false, WM_APP_EVENT, 1044, "对方同意了接收", 1, "", -1},
        {"send finished", true, false, WM_APP_EVENT, 1045, "传送完毕！", 0, "1732", 1},
        {"send refused", true, false, 1334, 0, "对方拒绝了文件[a.txt]的接收！", 0, "1729", -1},
        {"relayed send started", true, true, WM_APP_EVENT, 1044, "对方同意了接收", 1, "", -1},
        {"relayed send finished", true, true, WM_APP_EVENT, 1045, "上传完毕！", 0, "1732", 1},
        {"relayed send too large", true, true, 1334, 0, "文件[a.txt]大小超过服务器设置最大可上传文件！", 0, "1729", -1},
        {"receive started", false, false, WM_APP_EVENT, 1054, "您同意了接收", 1, "", -1},
        {"received", false, false, WM_APP_EVENT, 1055, "接收完毕！", 0, "1731", 0},
        {"relayed file received", false, true, WM_APP_EVENT, 1055, "接收完毕！", 0, "1731", 0},
        {"received but not stored", false, false, WM_APP_EVENT, 1056, "接收未成功！", 0, "1731", 0},
        {"receive cancelled by the peer", false, false, 1333, 0, "对方取消了文件[b.txt]的发送！", 0, "1727", -1},
        {"receive switched to offline", false, false, 1339, 0, "对方把文件[b.txt]转为离线发送！", 0, "1727", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is shared by all rows, so the count is set back here; ids, blocks and history
        // rows keep growing, which is why the history is compared with rowsBefore.
        chat->m_transferCount = 0;
        chat->m_countedTransfers.clear();
        send.posted.clear();
        recv.posted.clear();
        const int rowsBefore = history().size();
        uint32_t id = 0;
        if (c.sending) {
            id = offerFile();
            // Set after the offer, on the shared item: the window must read it when the report
            // comes, not remember what it was when the file was offered.
            send.FindItem(id)->m_offline = c.relayed;
        } else {
            id = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("b.txt"), 2048, 0, c.relayed);
            chat->ShowFileOffer(recv.OfferOf(id));
        }
        // A transfer counts from its offer on, in both directions, not only once it starts.
        EXPECT_EQ(chat->m_transferCount, 1);
        // Offline uploads and downloads of the window's HTTP slots number their blocks on their own:
        // one may carry the same number and must stay as it is.
        for (const char* slotBlock : {"OFFLINE_SENDSPAN", "OFFLINE_ACCEPTSPAN"})
            chat->Display()->AppendToDisplay(
                QStringLiteral("<div id='%1%2'>slot</div>").arg(QLatin1String(slotBlock)).arg(id));
        if (c.sending) {
            // Drops the 1725 of the offer, so that only the window's answer to the report is left
            // to compare.
            send.posted.clear();
            ASSERT_TRUE(send.Report(id, c.msg, c.code));
        } else {
            // No save was made in this test, so the item is given the path that saving would have
            // set.
            recv.FindItem(id)->m_localPath = dir.filePath(QStringLiteral("b.txt"));
            ASSERT_TRUE(recv.Report(id, c.msg, c.code));
        }
        deliver();
        const QString block =
            inner((c.sending ? QStringLiteral("SENDSPAN") : QStringLiteral("ACCEPTSPAN")) + QString::number(id));
        EXPECT_TRUE(block.contains(QString::fromUtf8(c.blockText))) << block.toStdString();
        EXPECT_EQ(chat->m_transferCount, c.countAfter);
        EXPECT_EQ(inner(QStringLiteral("OFFLINE_SENDSPAN%1").arg(id)), QStringLiteral("slot"));
        EXPECT_EQ(inner(QStringLiteral("OFFLINE_ACCEPTSPAN%1").arg(id)), QStringLiteral("slot"));
        const QStringList& posted = c.sending ? send.posted : recv.posted;
        // For example, a finished send with id 7 must leave exactly "1732:7"; a start leaves
        // nothing, as the transfer goes on.
        EXPECT_EQ(posted,
                  *c.threadMessage ? QStringList{QStringLiteral("%1:%2").arg(c.threadMessage).arg(id)} : QStringList{});
        const QList<HistoryRow> rows = history();
        if (c.historySubmit < 0) {
            EXPECT_EQ(rows.size(), rowsBefore);
        } else {
            // Only transfers that ran to an end, good or bad, get a history row. Starts, refusals,
            // cancels and switches to offline leave the history as it was.
            ASSERT_EQ(rows.size(), rowsBefore + 1);
            EXPECT_EQ(rows.last().submit, c.historySubmit);
            EXPECT_TRUE(rows.last().time.isEmpty());
            EXPECT_TRUE(rows.last().content.contains(QString::fromUtf8(c.blockText)));
        }
        // The same end reported again does not count anything down a second time.
        if (c.countAfter == 0) {
            // The count is 0 here, and another transfer with id 999 lifts it to 1. If the repeated
            // end were counted down again it would fall back to 0, so staying at 1 shows that each
            // id is counted down once.
            chat->CountTransfer(true, 999);
            (c.sending ? send.Report(id, c.msg, c.code) : recv.Report(id, c.msg, c.code));
            deliver();
            EXPECT_EQ(chat->m_transferCount, 1);
        }
    }
}

// A send given up unconfirmed and then confirmed after all turns its history row as it turns its
// block: History holds one outcome for it, done, in the row's own place (rows written since stay
// after it); another send given up, whose row reads alike, keeps its own.
TEST_F(DirectFilesTest, ASendConfirmedAfterItWasGivenUpTurnsItsOwnHistoryRow) {
    // Both files have the same name on purpose: their history rows then read alike, and the window
    // cannot find the right one by its text.
    const uint32_t first = offerFile(QStringLiteral("late.txt"));
    const uint32_t second = offerFile(QStringLiteral("late.txt"));
    for (const uint32_t id : {first, second})
        ASSERT_TRUE(send.Report(id, WM_APP_EVENT, FILE_EVENT_SEND_FAILED));
    deliver();
    EXPECT_TRUE(inner(QStringLiteral("SENDSPAN%1").arg(first)).contains(QStringLiteral("传送未成功")));
    f.app->UserDb().AddHistory(ConversationFixture::kAlice, 0, QString(), QStringLiteral("a text since"));
    // Two rows for the sends given up and, after them, the plain text that marks their place.
    ASSERT_EQ(history().size(), 3);

    ASSERT_TRUE(send.Report(second, WM_APP_EVENT, FILE_EVENT_SEND_DONE));
    deliver();
    EXPECT_TRUE(inner(QStringLiteral("SENDSPAN%1").arg(second)).contains(QStringLiteral("传送完毕")));
    const QList<HistoryRow> rows = history();
    ASSERT_EQ(rows.size(), 3) << "no second row for the same send";
    const auto done = [](const HistoryRow& r) { return r.content.contains(QStringLiteral("传送完毕")); };
    const auto failed = [](const HistoryRow& r) { return r.content.contains(QStringLiteral("传送未成功")); };
    // One done and one failed row together with the text make three: the confirmation changed a
    // row, added none and left the other send's row alone.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), done), 1);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), failed), 1) << "the other send's row stays as it was";
    EXPECT_TRUE(done(rows[0]) || done(rows[1])) << "turned in its place, before the text written since";
    EXPECT_EQ(rows[2].content, QStringLiteral("a text since"));
    EXPECT_EQ(rows[0].submit, 1);
    EXPECT_EQ(rows[1].submit, 1);

    // The first is confirmed too: both rows are done, still two.
    ASSERT_TRUE(send.Report(first, WM_APP_EVENT, FILE_EVENT_SEND_DONE));
    deliver();
    const QList<HistoryRow> after = history();
    ASSERT_EQ(after.size(), 3);
    EXPECT_TRUE(done(after[0]) && done(after[1]));
}

// Ending a transfer from our side counts it down at once, without waiting for the thread. A report
// that was already on its way must then find nothing left to count.
TEST_F(DirectFilesTest, ATransferWeEndedIsNotCountedDownAgainByItsLateReport) {
    const uint32_t sent = offerFile();
    const uint32_t received = incomingOffer();
    EXPECT_EQ(chat->m_transferCount, 2);
    chat->CancelFileSend(static_cast<int32_t>(sent));
    EXPECT_TRUE(
        inner(QStringLiteral("SENDSPAN%1").arg(sent)).contains(QStringLiteral("您取消了文件文件[a.txt]的发送！")));
    // Each thread hears of the end under its own number: 1726 for a send we cancelled, 1728 for an
    // offer we refused.
    EXPECT_EQ(send.posted.last(), QStringLiteral("1726:%1").arg(sent));
    chat->RejectFile(static_cast<int32_t>(received));
    EXPECT_TRUE(
        inner(QStringLiteral("ACCEPTSPAN%1").arg(received)).contains(QStringLiteral("您拒绝了文件[b.txt]的接收！")));
    EXPECT_EQ(recv.posted.last(), QStringLiteral("1728:%1").arg(received));
    EXPECT_EQ(chat->m_transferCount, 0);

    // The threads had already finished them.
    send.Report(sent, WM_APP_EVENT, 1045);
    recv.Report(received, 1333);
    deliver();
    EXPECT_EQ(chat->m_transferCount, 0);

    // Unknown ids change nothing.
    send.posted.clear();
    // No transfer has this id. All three calls must find that out before they post anything or
    // touch the count.
    chat->CancelFileSend(77);
    chat->RejectFile(77);
    chat->SwitchToOffline(77);
    EXPECT_TRUE(send.posted.isEmpty());
}

TEST_F(DirectFilesTest, ProgressSpeedAndNoticesReachTheBlockAndTheNoticeBar) {
    const uint32_t sent = offerFile();
    // Both transfers are started first, because the progress bar and the speed line belong to the
    // block of a running transfer.
    send.Report(sent, WM_APP_EVENT, 1044);
    const uint32_t received = incomingOffer();
    recv.Report(received, WM_APP_EVENT, 1054);
    deliver();

    // The report carries no number of its own: the window reads progress and speed from the shared
    // item when 1064 or 1065 arrives, so the item must be set first.
    send.FindItem(sent)->SetProgress(42, 1);
    send.Report(sent, WM_APP_EVENT, 1064);
    // A value over 100 must not make the bar wider than its frame: 150 arrives on the page as
    // 100%.
    recv.FindItem(received)->SetProgress(150, 0);
    recv.Report(received, WM_APP_EVENT, 1064);
    // A speed text is shown as text, never as markup.
    send.FindItem(sent)->SetSpeedText(QStringLiteral("速度：1KB/s <b>x</b>"), 1);
    send.Report(sent, WM_APP_EVENT, 1065);
    recv.FindItem(received)->SetSpeedText(QStringLiteral("速度：2KB/s"), 0);
    recv.Report(received, WM_APP_EVENT, 1065);
    deliver();
    // Evaluates an expression on the element, which it calls e. A missing element gives an empty
    // string, so the comparisons below fail instead of the script.
    const auto prop = [&](const QString& id, const char* what) {
        return js(QStringLiteral("(function(){var e=document.getElementById('%1');return e?%2:null;})()")
                      .arg(id, QString::fromLatin1(what)))
            .toString();
    };
    EXPECT_EQ(prop(QStringLiteral("PROGRESS_SEND_%1").arg(sent), "e.style.width"), QStringLiteral("42%"));
    EXPECT_EQ(prop(QStringLiteral("PROGRESS_SEND_%1_DIV").arg(sent), "e.title"), QStringLiteral("42%"));
    EXPECT_EQ(prop(QStringLiteral("PROGRESS_ACCEPT_%1").arg(received), "e.style.width"), QStringLiteral("100%"));
    EXPECT_EQ(prop(QStringLiteral("PROGRESS_SEND_%1_TITLE").arg(sent), "e.innerText"),
              QStringLiteral("速度：1KB/s <b>x</b>"));
    EXPECT_EQ(prop(QStringLiteral("PROGRESS_ACCEPT_%1_TITLE").arg(received), "e.innerText"),
              QStringLiteral("速度：2KB/s"));

    // These four only speak to the user: each shows one notice and leaves the transfer running, so
    // the count stays at 2. The texts do not follow the order of the codes; 1077 shows the one
    // numbered 11.
    for (uintptr_t code : {1074, 1075, 1076, 1077})
        send.Report(sent, WM_APP_EVENT, code);
    deliver();
    const auto text = [](const char* key) { return CQNUtility::GetLangString(QString::fromLatin1(key), QString()); };
    EXPECT_EQ(notices(), (QStringList{text("MESSAGE_TEXT13"), text("MESSAGE_TEXT14"), text("MESSAGE_TEXT15"),
                                      text("MESSAGE_TEXT11")}));
    // A key missing from the language file would give an empty text on both sides of the
    // comparison above and pass unnoticed; this rules it out.
    for (const QString& n : notices())
        EXPECT_FALSE(n.isEmpty());
    EXPECT_EQ(chat->m_transferCount, 2);
}

// A picture inside a message comes over the same receive thread, but the user never sees it as a
// transfer. It gets no block, no count, no history and no notice.
TEST_F(DirectFilesTest, PicturesOnlyReplaceTheirPlaceholderAndNeverTouchTheCount) {
    chat->Display()->AppendToDisplay(QStringLiteral("<img id='pic7' src=''>"));
    // The last argument marks the item as a picture. Its file name without the extension is the id
    // of the image element waiting on the page: pic7.jpg belongs to pic7.
    const uint32_t id = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("pic7.jpg"), 10, 0, 0, 1);
    recv.FindItem(id)->m_localPath = dir.filePath(QStringLiteral("pic7.jpg"));
    // Replaces the page's own function to catch the call: the element's id and the local path,
    // joined with a bar.
    js(QStringLiteral("window.LoadImageSrc=function(i,s){window.pic=i+'|'+s;};1"));
    chat->m_transferCount = 1; // another transfer runs
    // Start, progress, speed and a notice come before the end, and all of them must pass without a
    // trace. Only 1055 has an effect.
    for (uintptr_t code : {1054, 1064, 1065, 1074, 1055})
        recv.Report(id, WM_APP_EVENT, code);
    deliver();
    EXPECT_EQ(js(QStringLiteral("window.pic")).toString(),
              QStringLiteral("pic7|") + dir.filePath(QStringLiteral("pic7.jpg")));
    EXPECT_EQ(chat->m_transferCount, 1);
    EXPECT_EQ(recv.posted, QStringList{QStringLiteral("1731:%1").arg(id)});
    EXPECT_TRUE(history().isEmpty());
    EXPECT_TRUE(notices().isEmpty());
}

// When the thread finds no direct way to the peer, the window ends the direct send as if the user
// had cancelled it and starts the same path again as an upload.
TEST_F(DirectFilesTest, NoDirectPathTurnsTheSendIntoAnOfflineUpload) {
    const uint32_t file = offerFile(QStringLiteral("big.iso"));
    const QString folder = dir.filePath(QStringLiteral("photos"));
    makeFile(folder + QStringLiteral("/1.jpg"), 10);
    chat->SendFileOrFolder(folder, 1);
    const uint32_t folderId = send.nextId - 1;
    send.posted.clear();
    // The file and the folder are reported alike; the item's folder mark decides which of the two
    // offline methods gets the path.
    send.Report(file, WM_APP_EVENT, 1078);
    send.Report(folderId, WM_APP_EVENT, 1078);
    deliver();
    EXPECT_TRUE(
        inner(QStringLiteral("SENDSPAN%1").arg(file)).contains(QStringLiteral("您取消了文件文件[big.iso]的发送！")));
    EXPECT_EQ(send.posted, (QStringList{QStringLiteral("1726:%1").arg(file), QStringLiteral("1726:%1").arg(folderId)}));
    // The paths are the full local ones from the items, since the upload has to read the files
    // again.
    EXPECT_EQ(chat->offline, (QStringList{QStringLiteral("file:") + dir.filePath(QStringLiteral("big.iso")),
                                          QStringLiteral("folder:") + folder}));
    // Both direct sends are off the count, and the noted uploads add nothing to it in this window.
    EXPECT_EQ(chat->m_transferCount, 0);
    const QString text = CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT17"), QString());
    EXPECT_EQ(notices(), (QStringList{text, text}));
}

TEST_F(DirectFilesTest, OffersShowTheirBlockAndAreReceivedAtOnceWhenTheSettingSaysSo) {
    const uint32_t asked1 = incomingOffer(QStringLiteral("plain.txt"));
    // The offer's save link carries the transfer's id, and nothing is posted to the thread before
    // it is used.
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(asked1)).contains(QStringLiteral("IDSAVE%1").arg(asked1)));
    EXPECT_TRUE(recv.posted.isEmpty());
    EXPECT_EQ(chat->m_transferCount, 1);

    // The setting is read for each offer, so switching it on affects only those that come
    // afterwards; the first offer keeps waiting.
    f.app->m_setup.m_autoReceiveFiles = 1;
    const uint32_t automatic = incomingOffer(QStringLiteral("auto.txt"), 100);
    // The save path is handed over as well as the message 1730: the thread needs to know where to
    // write before it starts.
    EXPECT_EQ(recv.savePaths, QStringList{QStringLiteral("%1:%2").arg(automatic).arg(docs.filePath("auto.txt"))});
    EXPECT_EQ(recv.posted, QStringList{QStringLiteral("1730:%1").arg(automatic)});
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(automatic)).contains(QStringLiteral("您同意了接收")));
    EXPECT_EQ(chat->m_transferCount, 2);

    // A file the server relays: the same block, whose links reach the receive thread.
    f.app->m_setup.m_autoReceiveFiles = 0;
    const uint32_t relayed = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("r.txt"), 5, 0, 1);
    chat->ShowFileOffer(recv.OfferOf(relayed));
    // A real click on the page's link, so the whole way from the page to the window is used. The
    // answer comes back later, which is why the test waits for the second message.
    js(QStringLiteral("document.getElementById('IDSAVE%1').click();1").arg(relayed));
    ASSERT_TRUE(waitUntil([&] { return recv.posted.size() == 2; }, 10000));
    EXPECT_EQ(recv.posted.last(), QStringLiteral("1730:%1").arg(relayed));
    EXPECT_EQ(recv.savePaths.last(), QStringLiteral("%1:%2").arg(relayed).arg(docs.filePath("r.txt")));

    // Without the receive thread an offer shows nothing.
    f.app->m_pRecvThread = nullptr;
    const uint32_t orphan = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("o.txt"), 1);
    chat->ShowFileOffer(recv.OfferOf(orphan));
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(orphan)).isEmpty());
    // The three offers before are still counted; the one that came without a receive thread is
    // not.
    EXPECT_EQ(chat->m_transferCount, 3);
}

// The name of an offer comes from the peer, so only its last part may be used and the file must
// land in the folder chosen on this side. Nothing is written here: the scripted thread just notes
// the path it is given.
TEST_F(DirectFilesTest, SavingPutsAPlainNameIntoTheChosenFolder) {
    QTemporaryDir chosen;
    struct Case {
        const char* name;
        const char* offered;
        uint32_t folder;
        bool saveAs;
        QString choice;   // what the dialog answers; empty: declined
        QString expected; // the save path; empty: nothing saved
    };
    const QString c = chosen.path();
    // Examples: "../../x.txt" is cut down to x.txt and put into docs. For "a.b/../../evil" the
    // plain name is evil, which has no extension, so the choice "mine" stays without one; taking
    // it from the whole text would have added a wrong one.
    const Case cases[] = {
        {"empty save folder: the documents folder", "report.doc", 0, false, {}, docs.filePath("report.doc")},
        {"a taken name gets [n]", "report.doc", 0, false, {}, docs.filePath("report[1].doc")},
        {"a peer's path stays in the folder", "../../x.txt", 0, false, {}, docs.filePath("x.txt")},
        {"an absolute name stays in the folder", "/etc/passwd", 0, false, {}, docs.filePath("passwd")},
        {"save as takes the offered extension", "report.doc", 0, true, c + "/mine", c + "/mine.doc"},
        {"save as keeps a chosen extension", "report.doc", 0, true, c + "/mine.txt", c + "/mine.txt"},
        {"the extension comes from the plain name", "a.b/../../evil", 0, true, c + "/mine", c + "/mine"},
        {"save as declined", "report.doc", 0, true, {}, {}},
        {"a relative choice is refused", "report.doc", 0, true, "relative/mine", {}},
        {"a packed folder goes into the chosen folder", "../../d.1.QNFolser7z", 0, true, c, c + "/d.1.QNFolser7z"},
        {"a folder goes into the chosen folder", "/etc", 1, true, c, c + "/etc"},
        {"a folder chooser declined", "pics", 1, true, {}, {}},
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The first row finds the name free; every later one finds it taken.
        if (!first)
            makeFile(docs.filePath("report.doc"), 1);
        first = false;
        recv.savePaths.clear();
        recv.posted.clear();
        const uint32_t id =
            recv.AddOffer(ConversationFixture::kAlice, chat.get(), QString::fromUtf8(k.offered), 9, k.folder);
        QStringList dialogs;
        // Both dialogs write into one list, so its size at the end shows that "save as" asked
        // exactly once, by whichever dialog fits, and a plain save not at all.
        chat->m_chooseSavePath = [&](const QString& name) {
            dialogs << name;
            return k.choice;
        };
        chat->m_chooseSaveFolder = [&](const QString&) {
            dialogs << QStringLiteral("folder");
            return k.choice;
        };
        chat->SaveDirectFile(static_cast<int32_t>(id), k.saveAs);
        // A declined dialog and a refused place look the same to the thread: no path and no start.
        if (k.expected.isEmpty()) {
            EXPECT_TRUE(recv.savePaths.isEmpty());
            EXPECT_TRUE(recv.posted.isEmpty());
        } else {
            EXPECT_EQ(recv.savePaths, QStringList{QStringLiteral("%1:%2").arg(id).arg(k.expected)});
            EXPECT_EQ(recv.posted, QStringList{QStringLiteral("1730:%1").arg(id)});
        }
        EXPECT_EQ(dialogs.size(), k.saveAs ? 1 : 0);
    }
}

TEST_F(DirectFilesTest, SavingAsksWhereItMustAndStopsWhenTheTransferEnded) {
    QTemporaryDir chosen;
    // No name: asked whether to choose one; declined saves nothing (not onto the folder).
    const uint32_t nameless = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QString(), 9);
    // Without a name, the target would be the folder itself, so the window has to ask before it
    // goes on.
    answer = false;
    chat->SaveDirectFile(static_cast<int32_t>(nameless), false);
    EXPECT_EQ(asked, QStringList{QStringLiteral("没有获取到文件名称！是否另存为指定文件名称？")});
    EXPECT_TRUE(recv.savePaths.isEmpty());
    // Confirmed: the save dialog, and its answer is used.
    answer = true;
    chat->m_chooseSavePath = [&](const QString&) { return chosen.filePath("named.bin"); };
    // The plain save is called again, not "save as": the confirmed question is what leads to the
    // dialog here.
    chat->SaveDirectFile(static_cast<int32_t>(nameless), false);
    EXPECT_EQ(recv.savePaths, QStringList{QStringLiteral("%1:%2").arg(nameless).arg(chosen.filePath("named.bin"))});

    // A relative choice is refused with a message.
    recv.savePaths.clear();
    const uint32_t id = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("a.txt"), 9);
    chat->m_chooseSavePath = [](const QString&) { return QStringLiteral("a.txt"); };
    chat->SaveDirectFile(static_cast<int32_t>(id), true);
    EXPECT_EQ(told, QStringList{QStringLiteral("无法保存到此处。请选择其他位置。")});
    EXPECT_TRUE(recv.savePaths.isEmpty());

    // A transfer that ended is not saved any more.
    recv.FindItem(id)->m_stop = 1;
    chat->SaveDirectFile(static_cast<int32_t>(id), false);
    EXPECT_TRUE(recv.savePaths.isEmpty());
    recv.FindItem(id)->m_stop = 0;

    // The transfer ended while the dialog was open.
    chat->m_chooseSavePath = [&](const QString&) {
        recv.FindItem(id)->m_stop = 1;
        return chosen.filePath("late.txt");
    };
    chat->SaveDirectFile(static_cast<int32_t>(id), true);
    EXPECT_TRUE(recv.savePaths.isEmpty());

    // An existing folder is only overwritten when the user says so.
    asked.clear();
    // Named like the offered folder, so the target exists already when the offer is saved into
    // chosen.
    QDir(chosen.path()).mkdir("pics");
    const uint32_t folder = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("pics"), 9, 1);
    chat->m_chooseSaveFolder = [&](const QString&) { return chosen.path(); };
    answer = false;
    // The folder is chosen first and the question about overwriting comes after it; answering no
    // must leave the thread without a path.
    chat->SaveDirectFile(static_cast<int32_t>(folder), true);
    EXPECT_EQ(asked, QStringList{QStringLiteral("文件夹已经存在是否进行覆盖？")});
    EXPECT_TRUE(recv.savePaths.isEmpty());
    answer = true;
    chat->SaveDirectFile(static_cast<int32_t>(folder), true);
    EXPECT_EQ(recv.posted.last(), QStringLiteral("1730:%1").arg(folder));
    EXPECT_EQ(notices().last(), CQNUtility::GetLangString(QStringLiteral("MESSAGE_TEXT10"), QString()));
}

// Archives packed for sending are temporary and go once they are sent, but a file of the user's
// must stay even if its name looks similar.
TEST_F(DirectFilesTest, OnlyArchivesThisClientPackedAreDeletedOnceSent) {
    const QString temp = f.app->m_dataFolder + QStringLiteral("temp/");
    const QString own = makeFile(temp + QStringLiteral("d.1.QNFolser7z"), 3);
    // The packing mark stands inside this name, not at its end, and the file lies outside the
    // application's temp folder.
    const QString users = makeFile(dir.filePath(QStringLiteral("mine.QNFolser7z.txt")), 3);
    for (const QString& path : {own, users}) {
        // The items are put straight into the thread, with this window as their receiver, so that
        // just the handling of the finished report is tested.
        const uint32_t id =
            send.AddFileItem(path, QFileInfo(path).fileName(), 3, ConversationFixture::kAlice, {}, {}, chat.get());
        send.Report(id, WM_APP_EVENT, 1045);
    }
    deliver();
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(users));
}

// Closing is refused while the user wants to keep the transfers. Once confirmed, both threads are
// told to stop everything with this peer.
TEST_F(DirectFilesTest, ClosingWithTransfersRunningAsksThenCancelsThemInBothThreads) {
    offerFile();
    answer = false;
    chat->DoClose();
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(asked.size(), 1);
    // Message 1041 carries the peer's uid, not a transfer id: one message ends all transfers with
    // that peer, however many there are.
    EXPECT_FALSE(send.posted.contains(QStringLiteral("1041:%1").arg(ConversationFixture::kAlice)));

    answer = true;
    chat->DoClose();
    EXPECT_FALSE(chat->isVisible());
    EXPECT_EQ(send.posted.last(), QStringLiteral("1041:%1").arg(ConversationFixture::kAlice));
    EXPECT_EQ(recv.posted, QStringList{QStringLiteral("1041:%1").arg(ConversationFixture::kAlice)});
    // The count and the set of counted ids are emptied together. An id left in the set would
    // belong to a transfer that is no longer counted.
    EXPECT_EQ(chat->m_transferCount, 0);
    EXPECT_TRUE(chat->m_countedTransfers.isEmpty());
}

TEST_F(DirectFilesTest, ButtonsAndPastedFilesSendDirectlyOrOffline) {
    const QString a = makeFile(dir.filePath(QStringLiteral("a.txt")), 10);
    const QString b = makeFile(dir.filePath(QStringLiteral("b.txt")), 20);
    const QString folder = dir.filePath(QStringLiteral("docs"));
    makeFile(folder + QStringLiteral("/c.txt"), 30);
    // The thread's items are kept in the order of their ids, and ids rise with each send, so the
    // paths come out in the order they were sent.
    auto sentPaths = [this] {
        QStringList paths;
        for (const auto& [id, item] : send.items)
            paths << item->m_localPath;
        return paths;
    };

    // The file button offers each chosen file in the chooser's order; cancelling sends nothing.
    QStringList chosen{a, b};
    // The hook returns the current content of chosen, so emptying the list plays a cancelled
    // chooser.
    chat->m_chooseFilesToSend = [&] { return chosen; };
    chat->OnCommand(12300);
    EXPECT_EQ(sentPaths(), QStringList({a, b}));
    chosen.clear();
    chat->OnCommand(12300);
    EXPECT_EQ(send.items.size(), 2u);

    // The offline-file button uploads them instead.
    chosen = {b};
    chat->OnCommand(13808);
    EXPECT_EQ(chat->offline, QStringList({QStringLiteral("file:") + b}));

    // The folder button offers the folder as one item.
    QString chosenFolder;
    chat->m_chooseFolderToSend = [&] { return chosenFolder; };
    chat->OnCommand(13815);
    // An empty path is a cancelled folder chooser and must not be sent as a folder.
    EXPECT_EQ(send.items.size(), 2u) << "cancelled";
    chosenFolder = folder;
    chat->OnCommand(13815);
    ASSERT_EQ(send.items.size(), 3u);
    // The item with the highest id is the one just added.
    EXPECT_EQ(send.items.rbegin()->second->m_folder, 1u);

    // Pasted files: a folder goes directly; a file directly while the peer is online, else offline.
    CUserRecord* alice = f.app->GetUsers().FindByUid(ConversationFixture::kAlice);
    ASSERT_TRUE(alice);
    chat->offline.clear();
    // The peer's state is read when the files are pasted. Online, the file and the folder both go
    // directly, which takes the items from 3 to 5; offline, the file alone goes to the upload and
    // the number stays at 5.
    alice->SetOnlineState(1);
    chat->SendPastedFiles({a, folder});
    EXPECT_EQ(send.items.size(), 5u);
    EXPECT_TRUE(chat->offline.isEmpty());
    alice->SetOnlineState(0);
    chat->SendPastedFiles({a});
    EXPECT_EQ(send.items.size(), 5u);
    EXPECT_EQ(chat->offline, QStringList({QStringLiteral("file:") + a}));
}

// Here the window's own choosing code runs, with no hook of the window set, up to the chooser that
// the test answers.
TEST_F(DirectFilesTest, FolderButtonAndFolderSaveRunTheFolderChooser) {
    const QString folder = dir.filePath(QStringLiteral("docs"));
    makeFile(folder + QStringLiteral("/c.txt"), 30);
    // Notes the title and the window of each run and answers with pick, which therefore has to be
    // set before the button is clicked.
    testsupport::FolderChooserRuns chooser;

    // The folder button of the tool bar.
    chooser.pick = folder;
    auto* button = qobject_cast<QAbstractButton*>(platform::DlgItem(chat.get(), 13815));
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_EQ(chooser.runs.size(), 1);
    EXPECT_EQ(chooser.runs[0].title, QStringLiteral("选择文件夹"));
    EXPECT_EQ(chooser.runs[0].window, chat.get());
    ASSERT_EQ(send.items.size(), 1u);
    EXPECT_EQ(send.items.begin()->second->m_localPath, folder);
    EXPECT_EQ(send.items.begin()->second->m_folder, 1u);

    // Saving an offered folder: the chooser starts at the last folder and the folder goes there.
    QTemporaryDir target;
    // The system's temporary folder can be reached through a link; the canonical path keeps the
    // chosen and the expected path the same text.
    chooser.pick = QDir(target.path()).canonicalPath();
    const uint32_t id = recv.AddOffer(ConversationFixture::kAlice, chat.get(), QStringLiteral("pics"), 9, 1);
    chat->SaveDirectFile(static_cast<int32_t>(id), true);
    ASSERT_EQ(chooser.runs.size(), 2);
    EXPECT_EQ(chooser.runs[1].title, QStringLiteral("选择文件夹"));
    // The chooser gives the folder above; the offered name is added to it, so the thread gets pick
    // followed by /pics.
    EXPECT_EQ(recv.savePaths, QStringList{QStringLiteral("%1:%2/pics").arg(id).arg(chooser.pick)});
}

// The editor is a web view, which by itself would open a dropped file as a new page. The window
// has to take the drop first and treat the paths like pasted files.
TEST_F(DirectFilesTest, FilesDroppedOnTheEditorAreSentDirectlyOrOffline) {
    const QString file = makeFile(dir.filePath(QStringLiteral("dropped.txt")), 10);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    makeFile(folder + QStringLiteral("/inside.txt"), 10);
    CUserRecord* alice = f.app->GetUsers().FindByUid(ConversationFixture::kAlice);
    ASSERT_TRUE(alice);
    alice->SetOnlineState(0);
    QWebEngineView* editor = chat->Write()->View()->WebView();
    // The drop has to meet the finished editor page; before that the view may not handle it as the
    // editor does.
    ASSERT_TRUE(waitUntil([&] { return chat->Write()->View()->HasCompletedDocument(); }, 20000));

    // Sends the two events of a drop straight to the view: the enter event must be accepted, as
    // otherwise a real drag would never get as far as the drop.
    auto dropOn = [&](QMimeData& data) {
        const QPointF at(10, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &drop);
        EXPECT_TRUE(drop.isAccepted());
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder)});
    dropOn(files);
    // The peer is offline: the file is uploaded, the folder still offered directly.
    EXPECT_EQ(chat->offline, QStringList({QStringLiteral("file:") + file}));
    ASSERT_EQ(send.items.size(), 1u);
    EXPECT_EQ(send.items.begin()->second->m_localPath, folder);
    // Had the view followed the drop, its address would now be that of the dropped file and the
    // user's text would be gone.
    EXPECT_FALSE(editor->url().isLocalFile()) << "the editor page stays";
}

// --- the peer's offers as entries ---------------------------------------------------------------

// A burst of offers is one entry: a few rows that wait for an answer, each with its own links, and a
// line with the count of the rest. An answer makes room for the next row in the same entry, until
// something else came after the entry; "refuse all" refuses everything still waiting.
TEST_F(DirectFilesTest, ABurstOfOffersIsOneEntryWithAFewRowsAndTheCountOfTheRest) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(incomingOffer(QStringLiteral("f%1.txt").arg(i), 100));
    deliver();
    EXPECT_EQ(chat->m_transferCount, 25);
    // Three ids start with OFFERS: OFFERS1 itself, OFFERS1_ROWS and OFFERS1_MORE. A second entry
    // would raise the number.
    EXPECT_EQ(count(QStringLiteral("[id^=OFFERS]")), 3) << "one entry: itself, its rows and its line";
    EXPECT_EQ(count(QStringLiteral("#OFFERS1_ROWS > [id^=ACCEPTSPAN]")), IncomingOffers::kShownWaiting);
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[9])).contains(QStringLiteral("IDSAVE%1").arg(ids[9])));
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[10])).isEmpty());
    // 25 offers wait and ten have a row, ids[0] to ids[9], so the line counts 25 - 10 = 15.
    EXPECT_TRUE(inner(QStringLiteral("OFFERS1_MORE")).contains(QStringLiteral("15"))) << "the rest are counted";

    // Saved: the next offer gets its row in the same entry.
    js(QStringLiteral("document.getElementById('IDSAVE%1').click();1").arg(ids[0]));
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[10])).isEmpty(); }, 10000));
    EXPECT_TRUE(inner(QStringLiteral("OFFERS1_ROWS")).contains(QStringLiteral("ACCEPTSPAN%1").arg(ids[10])));
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[0])).contains(QStringLiteral("您同意了接收文件[f0.txt]")))
        << "named as its offer row names it";
    // One was saved and the next drawn: 24 still wait, ten of them have a row, and 14 are left for
    // the line.
    EXPECT_TRUE(inner(QStringLiteral("OFFERS1_MORE")).contains(QStringLiteral("14")));

    // A message came after the entry: the next row starts a new entry, which takes the line.
    chat->Display()->AppendToDisplay(QStringLiteral("<div id='q1'>a message</div>"));
    // Refusing frees another waiting row. As a message now follows the first entry, the row for
    // ids[11] goes into OFFERS2, so new offers are not added far up the page; the line moves along
    // with 23 - 10 = 13.
    chat->RejectFile(static_cast<int32_t>(ids[1]));
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[11])).isEmpty(); }, 10000));
    EXPECT_TRUE(inner(QStringLiteral("OFFERS2_ROWS")).contains(QStringLiteral("ACCEPTSPAN%1").arg(ids[11])));
    EXPECT_TRUE(inner(QStringLiteral("OFFERS1_MORE")).isEmpty());
    EXPECT_TRUE(inner(QStringLiteral("OFFERS2_MORE")).contains(QStringLiteral("13")));

    // Refuse all: each waiting offer is refused once, the drawn ones show it, no new row comes.
    recv.posted.clear();
    js(QStringLiteral("document.getElementById('IDREJECTWAITING').click();1"));
    // Of the 25 offers one was saved and one refused, which leaves 23 messages, one for each
    // offer, including those that never had a row.
    ASSERT_TRUE(waitUntil([&] { return recv.posted.size() == 23; }, 10000)) << recv.posted.join(' ').toStdString();
    for (size_t i = 2; i < ids.size(); ++i)
        EXPECT_TRUE(recv.posted.contains(QStringLiteral("1728:%1").arg(ids[i]))) << i;
    deliver();
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[2])).contains(QStringLiteral("您拒绝了")));
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[24])).isEmpty()) << "never drawn, nothing to change";
    EXPECT_TRUE(inner(QStringLiteral("OFFERS2_MORE")).isEmpty());
    // The ten rows at the start and the two drawn later. Refusing all frees every place at once,
    // but nothing is left to fill it.
    EXPECT_EQ(count(QStringLiteral("[id^=ACCEPTSPAN]")), 12);
    EXPECT_EQ(chat->m_transferCount, 1) << "the one saved";
    EXPECT_EQ(chat->Offers().Count(), 1);
}

// "Save all" saves every offer still waiting, drawn or not, into the receive folder: each gets its
// row, which shows it taken, and nothing is left waiting. An offer the thread ended because its
// sender stopped offering it ends its row with the reason; offers the thread refused beyond the
// bound are said on the entry's line and in a notice.
TEST_F(DirectFilesTest, SaveAllTakesEveryWaitingOfferAndEndedOrRefusedOffersAreSaid) {
    const auto text = [](const char* key) { return CQNUtility::GetLangString(QString::fromLatin1(key), QString()); };
    std::vector<uint32_t> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(incomingOffer(QStringLiteral("s%1.txt").arg(i), 100));
    deliver();
    EXPECT_TRUE(inner(QStringLiteral("OFFERS1_MORE")).contains(QStringLiteral("IDSAVEWAITING")));
    EXPECT_TRUE(inner(QStringLiteral("OFFERS1_MORE")).contains(text("CHAT_OFFERS_SAVE_ALL")));

    // The report needs some item to reach the window by; ids[3] only carries it and goes on
    // waiting, so it is among those saved below.
    recv.Report(ids[3], WM_APP_EVENT, FILE_EVENT_OFFERS_REFUSED);
    deliver();
    ASSERT_TRUE(waitUntil(
        [&] {
            return js(QStringLiteral("document.getElementById('OFFERS1_MORE').innerText"))
                .toString()
                .contains(text("CHAT_OFFERS_REFUSED"));
        },
        10000));
    EXPECT_EQ(notices().last(), text("CHAT_OFFERS_REFUSED"));

    recv.posted.clear();
    // The thread marks the item as ended before it reports, and the window answers with 1731. The
    // lapsed offer is no longer waiting, so its place goes to ids[10] although its own row stays
    // to show the reason.
    recv.FindItem(ids[1])->m_stop = 1;
    recv.Report(ids[1], WM_APP_EVENT, FILE_EVENT_OFFER_LAPSED);
    deliver();
    EXPECT_TRUE(recv.posted.contains(QStringLiteral("1731:%1").arg(ids[1])));
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[10])).isEmpty(); }, 10000))
        << "its row freed, the next is drawn";
    EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[1])).contains(text("CHAT_OFFER_LAPSED").toHtmlEscaped()));
    EXPECT_EQ(chat->m_transferCount, 24);

    recv.posted.clear();
    js(QStringLiteral("document.getElementById('IDSAVEWAITING').click();1"));
    // Every offer but the lapsed one: 25 - 1 = 24. The filter leaves out any other message posted
    // meanwhile.
    ASSERT_TRUE(waitUntil([&] { return recv.posted.filter(QStringLiteral("1730:")).size() == 24; }, 10000))
        << recv.posted.join(' ').toStdString();
    deliver();
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i == 1)
            continue;
        EXPECT_TRUE(recv.posted.contains(QStringLiteral("1730:%1").arg(ids[i]))) << i;
        EXPECT_TRUE(inner(QStringLiteral("ACCEPTSPAN%1").arg(ids[i]))
                        .contains(QStringLiteral("您同意了接收文件[s%1.txt]").arg(i)))
            << i;
    }
    // Saving gives a row even to offers that had none, so all 25 are on the page: 24 taken and the
    // lapsed one.
    EXPECT_EQ(count(QStringLiteral("[id^=ACCEPTSPAN]")), 25);
    EXPECT_EQ(count(QStringLiteral("#IDSAVEWAITING")), 0) << "nothing waits";
    EXPECT_EQ(chat->m_transferCount, 24) << "each saved one is under way";
}

// Offers are drawn a few times a second at most: an offer the sender cancels before its round, or
// whose transfer the thread ended meanwhile, costs the page nothing and leaves nothing counted.
TEST_F(DirectFilesTest, OffersThatEndBeforeTheirRoundNeverReachThePage) {
    // From the window's own clock on: its page's load was a round already.
    int64_t nowMs = chat->m_steadyMs() + 1000;
    // The test moves the clock by hand, so whether a round is due depends only on nowMs and not on
    // how fast the machine runs.
    chat->m_steadyMs = [&nowMs] { return nowMs; };
    chat->m_offerRowsIntervalMs = 250;
    const uint32_t first = incomingOffer(QStringLiteral("first.txt"));
    deliver();
    EXPECT_FALSE(inner(QStringLiteral("ACCEPTSPAN%1").arg(first)).isEmpty()) << "the first of a quiet spell at once";
    // The number of additions to the page so far; it must not grow in the rest of the test.
    const int64_t appends = chat->Display()->AppendCount();

    recv.posted.clear();
    std::vector<uint32_t> cancelled;
    for (int i = 0; i < 200; ++i) {
        cancelled.push_back(incomingOffer(QStringLiteral("c%1.txt").arg(i)));
        recv.FindItem(cancelled.back())->m_stop = 1;
        recv.Report(cancelled.back(), WM_FILERECV_CANCELLED);
        // 200 offers move the clock by 200 ms, which is less than the interval of 250, so no round
        // falls due while they come and go.
        nowMs += 1;
    }
    // One the thread ended without a report (its window was not known yet when it ended).
    const uint32_t silent = incomingOffer(QStringLiteral("silent.txt"));
    recv.FindItem(silent)->m_stop = 1;
    const uint32_t alive = incomingOffer(QStringLiteral("alive.txt"));
    deliver();
    // The cancelled ones left the count with their reports. The silent one is still in it, because
    // nobody has told the window that it ended.
    EXPECT_EQ(chat->m_transferCount, 3) << "the first, the silent one and the live one, until the round";
    EXPECT_EQ(recv.posted.size(), 200);
    for (const uint32_t id : cancelled)
        EXPECT_TRUE(recv.posted.contains(QStringLiteral("1727:%1").arg(id)));

    nowMs += 250;
    // 450 ms have passed since the first row, so this round is due. It looks at each item again:
    // the live offer gets its row, and the silent one is found ended, answered with 1727 and taken
    // off the count.
    chat->ShowOfferRows();
    deliver();
    EXPECT_FALSE(inner(QStringLiteral("ACCEPTSPAN%1").arg(alive)).isEmpty());
    // The rows of the first offer and of the live one; none of the 201 that ended has left
    // anything on the page.
    EXPECT_EQ(count(QStringLiteral("[id^=ACCEPTSPAN]")), 2);
    EXPECT_EQ(chat->Display()->AppendCount(), appends) << "the round extended the entry, nothing else";
    EXPECT_TRUE(recv.posted.contains(QStringLiteral("1727:%1").arg(silent)));
    EXPECT_EQ(chat->m_transferCount, 2);
    EXPECT_EQ(chat->Offers().Count(), 2);
}

// While the window is minimised nothing reaches the page: offers wait, a block keeps only its latest
// state and progress, a notice nobody sees is not shown. Restored, the page gets it all at once.
TEST_F(DirectFilesTest, AMinimisedWindowsPageWorkWaitsForItToComeBack) {
    const uint32_t sent = offerFile(QStringLiteral("big.bin"), 1000);
    deliver();
    chat->showMinimized();
    // Being minimised is not enough: the display must also have noticed it, or the writes below
    // would still go straight to the page.
    ASSERT_TRUE(waitUntil([&] { return chat->isMinimized() && !chat->Display()->IsLive(); }));
    // Looked at past the display: its View() sends whatever waits first.
    auto* view = chat->Display()->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    // Asks the page without going through the display, unlike js(), which would send the waiting
    // writes and so change what is being looked at.
    const auto peek = [&](const QString& script) { return evalJs(view, script, 10000); };
    const uint32_t offer = incomingOffer(QStringLiteral("while.txt"));
    send.Report(sent, WM_APP_EVENT, 1044);
    // Three reports on one block while nobody can see it; only the last value, 30, is worth
    // sending later.
    for (int percent : {10, 20, 30}) {
        send.FindItem(sent)->SetProgress(percent, 1);
        send.Report(sent, WM_APP_EVENT, 1064);
    }
    send.Report(sent, WM_APP_EVENT, 1074);
    chat->Display()->AppendToDisplay(QStringLiteral("<div id='q1'>while away</div>"));
    deliver();
    EXPECT_EQ(
        peek(QStringLiteral("document.querySelectorAll('[id^=ACCEPTSPAN],#q1,[id^=PROGRESS_SEND]').length")).toInt(),
        0);
    // The block itself was drawn before the window was minimised, so it is there, but still in the
    // state of the plain offer.
    EXPECT_FALSE(peek(QStringLiteral("document.getElementById('SENDSPAN%1').innerHTML").arg(sent))
                     .toString()
                     .contains(QStringLiteral("对方同意了接收")))
        << "the block's running state waits too";

    chat->showNormal();
    // From here on inner() and count() may be used again, as the window is back and the waiting
    // writes are meant to arrive.
    ASSERT_TRUE(waitUntil([&] { return !inner(QStringLiteral("ACCEPTSPAN%1").arg(offer)).isEmpty(); }, 10000));
    EXPECT_EQ(count(QStringLiteral("#q1")), 1);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('PROGRESS_SEND_%1').style.width").arg(sent)).toString(),
              QStringLiteral("30%"));
    EXPECT_TRUE(notices().isEmpty()) << "the notice went by unseen";
}
