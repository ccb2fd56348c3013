// The chat windows against a fake of their host instead of the application: the settings they
// read and write, the folders they work in, the database their history goes to and the upper
// windows they open all come from whatever host is set.

#include "chat/chat.h"
#include "chat/chat_host.h"
#include "chat/chat_voice.h"
#include "chat/chat_voice_host.h"
#include "chat/chat_write.h"
#include "chat/received_files.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/log_file.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_text.h"
#include "core/record_arrays.h"
#include "core/setup_data.h"
#include "directory/org_xml_data.h"
#include "transport/client_socket.h"
#include "transport/socket_communication_array.h"
#include "transport/thread_control_data.h"

#include <QDateTime>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Holds what the application would and records what the windows ask of it; set as the chat
// host for its lifetime.
struct FakeChatHost : ChatHost {
    FakeChatHost() : socket(threadControl) { SetChatHost(this); }
    ~FakeChatHost() override {
        if (GetChatHost() == this)
            SetChatHost(nullptr);
    }

    CClientInfo& GetClientData() override { return clientInfo; }
    CLogFile& GetLog() override { return log; }
    CClientSocket& GetSocket() override { return socket; }
    CSocketCommunicationArray& ResendQueue() override { return resendQueue; }
    MainWindowLink* GetMainWindow() const override { return nullptr; }
    CppSQLite3DB& GetDatabase() override { return db; }
    void AddHistory(int uid, int submit, const QString& time, const QString& html) override {
        CQNSQLite::AddHistory(uid, submit, time, html, &db);
    }
    CUserRecordArray& GetUsers() override { return users; }
    CGroupRecordArray& GetGroups() override { return groups; }
    CUserRecord* FindUserRecord(int uid) const override { return users.FindByUid(uid); }
    COrgXmlData& GetOrgData() override { return orgData; }
    CSetupData& Setup() override { return setup; }
    CSetupData& SetupPages() override { return setupPages; }
    int SaveSettings() override {
        ++saves;
        return 1;
    }
    QString DataFolder() const override { return dataFolder; }
    QString DocumentsFolder() const override { return documentsFolder; }
    int64_t MaxUploadSize() const override { return 0; }
    QList<STRUCT_MSG>& PendingEvents() override { return pendingEvents; }
    QList<SHACK_RECORD>& ShakeRecords() override { return shakeRecords; }
    std::shared_ptr<ChatVoiceShared>& VoiceShared() override { return voiceShared; }
    auto Images() -> QImage (&)[8] override { return images; }
    FileSendThreadLink* PSendThread() const override { return nullptr; }
    FileRecvThreadLink* PRecvThread() const override { return nullptr; }
    void ShowSetupDialog(QWidget* parent, int initialPage) override {
        setupParent = parent;
        setupPage = initialPage;
    }

    CThreadControlData threadControl{};
    CClientInfo clientInfo;
    CLogFile log;
    CClientSocket socket;
    CSocketCommunicationArray resendQueue;
    CppSQLite3DB db;
    CUserRecordArray users;
    CGroupRecordArray groups;
    COrgXmlData orgData;
    CSetupData setup;
    CSetupData setupPages;
    QString dataFolder;
    QString documentsFolder;
    QList<STRUCT_MSG> pendingEvents;
    QList<SHACK_RECORD> shakeRecords;
    std::shared_ptr<ChatVoiceShared> voiceShared;
    QImage images[8];

    int saves = 0;
    QWidget* setupParent = nullptr;
    int setupPage = 0;
};

// The send key lives in the host's stored settings: choosing it writes there and saves, choosing
// the one already set saves nothing.
TEST(ChatHost, SendKeyChoiceWritesHostSettings) {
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
        host.setupPages.m_sendKey = c.before;
        host.setup.m_sendKey = c.before;
        CChat chat;
        (chat.*c.choose)();
        EXPECT_EQ(host.setupPages.m_sendKey, c.after);
        EXPECT_EQ(host.saves, c.saves);
        // The live copy is the settings dialog's to change.
        EXPECT_EQ(host.setup.m_sendKey, c.before);
    }
}

// Pictures and history go below the chat-record folder when one is set, else below the host's
// data folder; received files may be opened from the host's folders only.
TEST(ChatHost, FoldersComeFromHost) {
    FakeChatHost host;
    host.dataFolder = QStringLiteral("/srv/data");
    EXPECT_EQ(CChat::BaseFolder(), QStringLiteral("/srv/data/"));
    host.setup.m_historyFolder = QStringLiteral("/srv/records");
    EXPECT_EQ(CChat::BaseFolder(), QStringLiteral("/srv/records/"));

    host.documentsFolder = QStringLiteral("/home/u/Documents");
    host.setupPages.m_fileFolder.clear();
    host.setup.m_fileFolder.clear();
    EXPECT_EQ(ReceivedFiles::Folders().mid(0, 2), (QStringList{"/home/u/Documents", "/srv/data"}));
    // A chosen received-files folder replaces the documents folder.
    host.setupPages.m_fileFolder = QStringLiteral("/srv/stored");
    host.setup.m_fileFolder = QStringLiteral("/srv/live");
    EXPECT_EQ(ReceivedFiles::Folders().mid(0, 3), (QStringList{"/srv/stored", "/srv/live", "/srv/data"}));
}

TEST(ChatHost, NoHostMeansNoFolders) {
    ASSERT_EQ(GetChatHost(), nullptr);
    EXPECT_EQ(CChat::BaseFolder(), QString());
}

// A sent voice block is stored in the host's database as the window's own row, and every
// window of the host shares one voice state.
TEST(ChatHost, VoiceBlockStoredInHostDatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeChatHost host;
    CQNSQLite::Open(dir.filePath(QStringLiteral("vantrelPro7.db")), &host.db);
    ASSERT_TRUE(host.db.IsOpen());

    const QDateTime sent(QDate(2024, 3, 5), QTime(9, 30, 15));
    CChat first;
    first.m_peerUid = 42;
    first.m_now = [sent] { return sent; };
    first.VoiceHost().StoreSentBlock(QStringLiteral("<div>voice</div>"));

    const QList<QNHistoryRow> rows = CQNSQLite::LoadHistory(42, &host.db);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].submit, 1);
    EXPECT_EQ(rows[0].time, CQNUtility::GetCurrentTimeText(sent));
    EXPECT_EQ(rows[0].content, QStringLiteral("<div>voice</div>"));

    // Made by the first window, with the recorder maker, and kept for the next.
    ASSERT_TRUE(host.voiceShared);
    EXPECT_TRUE(host.voiceShared->m_makeRecorder);
    ChatVoiceShared* const shared = host.voiceShared.get();
    CChat second;
    second.VoiceHost();
    EXPECT_EQ(host.voiceShared.get(), shared);
    EXPECT_EQ(&ChatVoiceWindowHost::SharedOf(host), shared);
}

// The quick-reply menu's settings entry asks the host for the settings dialog on the quick-reply
// page, over the editor.
TEST(ChatHost, QuickReplySettingsOpenThroughHost) {
    FakeChatHost host;
    CChatWrite write;
    write.OnQuickReply(9002);
    EXPECT_EQ(host.setupParent, &write);
    EXPECT_EQ(host.setupPage, 210);
}

} // namespace
