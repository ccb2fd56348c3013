// Feeds any text as a message record of the OA page to a signed-in session: a received message
// for a partner whose chat window is open and one from a sender missing from the directory, and
// a message the user sent from the page; and the text alone to the display HTML builder, with
// and without a map service (which answers nothing).
//
// Input: UTF-8 cut at U+0001 into the message, the two halves of the time and the sender's name.

#include "core/qn_sqlite.h"
#include "session/message.h"
#include "support/conversation_fixture.h"
#include "webview/page_message_record.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kStranger = 4242;

void dropMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
}

struct Session {
    testsupport::ConversationFixture f;
    testsupport::RecordingChat* chat = nullptr;
    int runs = 0;
    Session() {
        // Every run stores rows; the file need not survive a crash of the machine.
        f.app->GetDatabase().Execute("PRAGMA synchronous=OFF;");
        f.app->GetDatabase().Execute("PRAGMA journal_mode=MEMORY;");
        // No reminder windows: each would keep every message it announced. Closed chat windows
        // go at once instead of waiting hidden.
        f.app->m_setup.m_reminderStyle = 2;
        f.app->m_setup.m_chatCacheMode = 0;
        openChat();
    }
    void openChat() {
        chat = dynamic_cast<testsupport::RecordingChat*>(f.session->CreateChatWindow(f.kAlice, "Alice"));
        chat->m_takenOnce = 1;
    }
    // Back to the state before the run, so that nothing grows from run to run. Every file marker
    // starts a download in its chat window that lives as long as the window: the windows are
    // closed now and then.
    void reset() {
        if (++runs % 256 == 0) {
            const QList<CChat*> open = f.session->GetOpenChats();
            for (CChat* c : open)
                f.session->OnChatClosed(c);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            openChat();
        }
        QCoreApplication::sendPostedEvents();
        for (const auto& c : std::as_const(f.windows->chats))
            if (c)
                c->calls.clear();
        f.mainWindow.calls.clear();
        f.app->m_notices.PendingEvents().clear();
        f.app->m_notices.RecentContacts().clear();
        for (int uid : {int(f.kAlice), kStranger})
            CQNSQLite::ClearTable(QStringLiteral("Hist%1").arg(uid), &f.app->GetDatabase());
    }
};

Session& session() {
    static Session* s = [] {
        qInstallMessageHandler(dropMessages);
        return new Session;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sign-in locks and local sockets go to a runtime folder of this process alone.
    static QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/vantrel-runtime-XXXXXX"));
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    static int argc = 1;
    static char name[] = "fuzz_page_message";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000)
        return 0;
    const QStringList parts = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(QChar(1));
    PageMessageRecord record;
    record.m_text3 = parts.value(0);
    record.m_text1 = parts.value(1, QStringLiteral("2026-12-12"));
    record.m_text2 = parts.value(2, QStringLiteral("10:11:12"));
    record.m_text4 = parts.value(3, QStringLiteral("Carol"));

    (void)CMessage::PageMessageHtml(record.m_text3, CMessage::MapService());
    CMessage::MapService map{QStringLiteral("http://127.0.0.1:1/geocoder"), QStringLiteral("http://127.0.0.1:1/map"),
                             QStringLiteral("key")};
    (void)CMessage::PageMessageHtml(record.m_text3, map);

    Session& s = session();
    record.m_id = s.f.kAlice;
    PageMessageRecord received = record;
    s.f.session->OnPageMessage(s.f.kAlice, &received);
    PageMessageRecord stranger = record;
    s.f.session->OnPageMessage(kStranger, &stranger);
    s.f.session->StorePageSentMessage(s.f.kAlice, &record);
    s.reset();
    return 0;
}
