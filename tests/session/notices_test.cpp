// Which box a message takes: notices after a successful sign-in (no keyring, a group that went)
// take the standard box with the whole text; only a failed sign-in takes the box with the
// password-reset link, and that link works in the box the program opens.

#include "chat/group_chat.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "platform/keyring.h"
#include "platform/ui.h"
#include "session/session_fixture.h"
#include "skin/message_box.h"
#include "support/fake_chat_host.h"
#include "support/wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace sessiontest;
using testsupport::waitUntil;

namespace {

// What a modal box showed, read while it is up; then it is closed with Cancel.
struct SeenBox {
    QString kind; // "CMessageBox", "CMessageBoxOk" or another class
    QString text;
    int type = 0;
    QWidget* parent = nullptr;
};

class BoxWatcher {
public:
    BoxWatcher() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!w)
                return;
            SeenBox seen{QString::fromLatin1(w->metaObject()->className()), {}, 0, w->parentWidget()};
            if (auto* box = qobject_cast<CMessageBox*>(w)) {
                seen.text = box->m_text;
                seen.type = box->m_type;
            } else if (auto* ok = qobject_cast<CMessageBoxOk*>(w)) {
                seen.text = ok->m_text;
                seen.type = ok->m_type;
            }
            boxes.append(seen);
            w->reject();
        });
        m_timer.start(5);
    }
    QList<SeenBox> boxes;

private:
    QTimer m_timer;
};

class RecordingResetHost : public PasswordResetHost {
public:
    QString SignedInUserName() const override { return QStringLiteral("zhang"); }
    void OpenRetrievePasswordPage(const QString& user, const QString& email) override {
        requests << user + "|" + email;
    }
    QStringList requests;
};

} // namespace

class Notices : public Session {};

// No keyring after a successful sign-in: the standard box with the whole text, as a notice that
// holds nothing. A window that opens over it (a chat window an incoming offer opens) still takes
// the clicks while the box is up, and the box goes when answered.
TEST_F(Notices, NoKeyringAfterASuccessfulSignInIsANoticeThatHoldsNoOtherWindow) {
    platform::setKeyring(std::make_unique<platform::MemoryKeyring>(false));
    app->m_setup.m_password = "secret";
    app->m_setup.m_rememberPassword = 1;
    acceptLogins();
    QPushButton other(QStringLiteral("in another window"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    // While the box is up: what it is, and a click on the other window; then its OK.
    QPointer<CMessageBox> shown;
    SeenBox seen;
    bool modal = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (shown)
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<CMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            shown = box;
            seen = SeenBox{QStringLiteral("CMessageBox"), box->m_text, box->m_type, box->parentWidget()};
            modal = box->isModal() || QApplication::activeModalWidget() != nullptr;
            // Through the window system, where a modal box holds the clicks of other windows.
            QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
            box->m_okButton->click();
        }
    });
    probe.start(5);
    session->StartLogin();
    ASSERT_TRUE(waitUntil([&] { return !seen.kind.isEmpty(); }));
    EXPECT_EQ(seen.text, CQNUtility::GetLangString("MESSAGE_KEYRING_UNAVAILABLE", "Not found"));
    EXPECT_NE(seen.type, 0) << "wrapped: a single line would be cut at the box's edges";
    EXPECT_FALSE(modal) << "the notice holds the other windows";
    EXPECT_EQ(clicks, 1) << "the other window took no click while the notice was up";
    EXPECT_TRUE(waitUntil([&] { return shown.isNull(); })) << "the answered notice stays";
}

TEST(NoticeBoxes, GroupOrDiscussionGoneIsTheStandardBoxOwnedByTheWindow) {
    struct Row {
        int kind;
        const char* key;
    };
    for (const Row& row : {Row{CGroupChat::KindGroup, "CHAT_GROUP_DELETE_TIP"},
                           Row{CGroupChat::KindDiscuss, "CHAT_DISCUSS_DELETE_TIP"}}) {
        SCOPED_TRACE(row.key);
        testsupport::FakeChatHost host;
        auto* window = new CGroupChat(host, host.Services(), host.Queues(), host.settings, host.shared);
        window->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<CGroupChat> alive(window);
        window->m_kind = row.kind;
        window->show();
        BoxWatcher watcher;
        window->OnGroupDeleted();
        ASSERT_EQ(watcher.boxes.size(), 1);
        const SeenBox& box = watcher.boxes[0];
        EXPECT_EQ(box.kind, "CMessageBox");
        EXPECT_EQ(box.text, CQNUtility::GetLangString(row.key, "Not found"));
        EXPECT_NE(box.type, 0);
        EXPECT_EQ(box.parent, window);
        ASSERT_TRUE(waitUntil([&] { return alive.isNull(); })) << "the window closes after the box";
    }
}

TEST(NoticeBoxes, ResetLinkOfTheFailedSignInBoxSendsTheRequest) {
    // Through the entry point the program opens the box with: the e-mail typed into the box and
    // the signed-in user go to the main window's reset request, and the box ends with OK.
    RecordingResetHost host;
    QString shownText;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* box = qobject_cast<CMessageBoxOk*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        clicker.stop();
        shownText = box->m_text;
        qobject_cast<QLineEdit*>(platform::DlgItem(box, 1124))->setText(QStringLiteral("me@x.org"));
        const QPoint onLink = box->LinkRect().center();
        QTest::mousePress(box, Qt::LeftButton, {}, onLink);
        QTest::mouseRelease(box, Qt::LeftButton, {}, onLink);
    });
    clicker.start(5);
    EXPECT_EQ(CQNUtility::ShowMessageBoxOk(host, QStringLiteral("用户名或密码错误。")), 1);
    EXPECT_EQ(shownText, QStringLiteral("用户名或密码错误。"));
    EXPECT_EQ(host.requests, QStringList{"zhang|me@x.org"});
}
