// The chat windows against a fake of their host instead of the application: the settings they
// read and write, the folders they work in, the database their history goes to and the upper
// windows they open all come from the host they are made with.

#include "chat/chat.h"
#include "chat/chat_host.h"
#include "chat/chat_voice.h"
#include "chat/chat_voice_host.h"
#include "chat/chat_write.h"
#include "chat/history_pages.h"
#include "core/cpp_sqlite3.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_text.h"
#include "core/setup_data.h"
#include "support/fake_chat_host.h"
#include "support/fake_media_host.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::FakeChatHost;
using testsupport::FakeMediaHost;

// The send key lives in the stored settings: choosing it writes there and saves the file, choosing
// the one already set saves nothing.
TEST(ChatHost, SendKeyChoiceWritesHostSettings) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* name;
        int before;
        void (CChat::*choose)();
        int after;
        int saves;
    };
    const Case cases[] = {
        {"ctrl-enter to enter", CSetupData::kSendCtrlEnter, &CChat::OnSendKeyEnter, CSetupData::kSendEnter, 1},
        {"enter to ctrl-enter", CSetupData::kSendEnter, &CChat::OnSendKeyCtrlEnter, CSetupData::kSendCtrlEnter, 1},
        {"enter kept", CSetupData::kSendEnter, &CChat::OnSendKeyEnter, CSetupData::kSendEnter, 0},
        {"ctrl-enter kept", CSetupData::kSendCtrlEnter, &CChat::OnSendKeyCtrlEnter, CSetupData::kSendCtrlEnter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatHost host;
        FakeMediaHost media;
        host.settingsPath = folder.filePath(QString::fromLatin1(c.name));
        host.setupPages.m_sendKey = c.before;
        host.setup.m_sendKey = c.before;
        CChat chat(host, media, host.Services(), host.directory, host.Queues(), host.settings, host.shared);
        (chat.*c.choose)();
        EXPECT_EQ(host.setupPages.m_sendKey, c.after);
        CSetupData saved;
        EXPECT_EQ(saved.Load(host.settingsPath), c.saves);
        if (c.saves) {
            EXPECT_EQ(saved.m_sendKey, c.after);
        }
        // The live copy is the settings dialog's to change.
        EXPECT_EQ(host.setup.m_sendKey, c.before);
    }
}

// Pictures and history go below the chat-record folder when one is set, else below the host's
// data folder; received files may be opened from the host's folders only.
TEST(ChatHost, FoldersComeFromHost) {
    FakeChatHost host;
    FakeMediaHost media;
    CChat chat(host, media, host.Services(), host.directory, host.Queues(), host.settings, host.shared);
    host.dataFolder = QStringLiteral("/srv/data");
    EXPECT_EQ(chat.BaseFolder(), QStringLiteral("/srv/data/"));
    host.setup.m_historyFolder = QStringLiteral("/srv/records");
    EXPECT_EQ(chat.BaseFolder(), QStringLiteral("/srv/records/"));

    host.documentsFolder = QStringLiteral("/home/u/Documents");
    host.setupPages.m_fileFolder.clear();
    host.setup.m_fileFolder.clear();
    EXPECT_EQ(chat.ReceiveFolders().mid(0, 2), (QStringList{"/home/u/Documents", "/srv/data"}));
    // A chosen received-files folder replaces the documents folder.
    host.setupPages.m_fileFolder = QStringLiteral("/srv/stored");
    host.setup.m_fileFolder = QStringLiteral("/srv/live");
    EXPECT_EQ(chat.ReceiveFolders().mid(0, 3), (QStringList{"/srv/stored", "/srv/live", "/srv/data"}));
    // The history browser's open links reach the same folders.
    EXPECT_EQ(HistorySourceOf(host, host.Services(), host.settings, host.shared.Views()).rows().receiveFolders,
              (QStringList{"/srv/stored", "/srv/live", "/srv/data"}));
}

// A sent voice block is stored in the host's database as the window's own row, and every
// window of the host shares one voice state.
TEST(ChatHost, VoiceBlockStoredInHostDatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeChatHost host;
    FakeMediaHost media;
    host.clientInfo.SetUid(7);
    host.databasePath = dir.filePath(QStringLiteral("vantrelPro7.db"));
    ASSERT_TRUE(host.database.Get().IsOpen());

    const QDateTime sent(QDate(2024, 3, 5), QTime(9, 30, 15));
    CChat first(host, media, host.Services(), host.directory, host.Queues(), host.settings, host.shared);
    first.m_peerUid = 42;
    first.m_now = [sent] { return sent; };
    first.VoiceHost().StoreSentBlock(QStringLiteral("<div>voice</div>"));

    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(42, &host.database.Get());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].submit, 1);
    EXPECT_EQ(rows[0].time, CQNUtility::GetCurrentTimeText(sent));
    EXPECT_EQ(rows[0].content, QStringLiteral("<div>voice</div>"));

    // The windows made with the same shared state see one recording: the recorder the shared
    // state makes, held for the second window, is that window's and not the first's.
    CChat second(host, media, host.Services(), host.directory, host.Queues(), host.settings, host.shared);
    ChatVoiceShared& shared = host.shared.Voice();
    ASSERT_TRUE(shared.m_makeRecorder);
    shared.m_pVoiceRecorder = shared.m_makeRecorder(nullptr);
    ASSERT_TRUE(shared.m_pVoiceRecorder);
    shared.m_recorderOwner = &second.VoiceHost().Voice();
    EXPECT_TRUE(second.VoiceHost().Voice().IsRecording());
    EXPECT_FALSE(first.VoiceHost().Voice().IsRecording());
    shared.m_pVoiceRecorder.reset();
    shared.m_recorderOwner = nullptr;
}

// The quick-reply menu's settings entry asks the host for the settings dialog on the quick-reply
// page, over the editor.
TEST(ChatHost, QuickReplySettingsOpenThroughHost) {
    FakeChatHost host;
    CChatWrite write(host, host.settings, host.shared.Views());
    write.OnQuickReply(9002);
    EXPECT_EQ(host.setupParent, &write);
    EXPECT_EQ(host.setupPage, 210);
}

} // namespace
