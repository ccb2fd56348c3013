/*
 * Checks the rules of a chat window that need no window: how often a shake may be sent, where a
 * shake moves the window, what Enter does, which keys are kept from the page and how a setting is
 * cut to a plain file name. The key and name rules are tables run through one function. The shake
 * limit works on a list of records and a clock that the test hands in, so time moves by setting a
 * variable.
 */
#include "chat/chat_window_rules.h"

#include <gtest/gtest.h>

using namespace chatrules;

namespace {

TEST(ChatShakeLimit, OncePerThirtySecondsPerPeerAcrossTheClockWrap) {
    QList<SHACK_RECORD> records;
    uint32_t now = 0;
    // The limit writes into the test's list and reads the time through the lambda, so assigning
    // now moves its clock.
    ShakeLimit limit(records, [&] { return now; });
    // A first shake is allowed whatever the clock says, even right after start-up.
    EXPECT_TRUE(limit.Allowed(7));
    limit.Record(7);
    now = 29999;
    EXPECT_FALSE(limit.Allowed(7));
    EXPECT_TRUE(limit.Allowed(8));
    now = 30000;
    EXPECT_TRUE(limit.Allowed(7));

    // Near the clock's wrap.
    now = 0xFFFFF000u;
    limit.Record(7);
    // 0x1000 - 0xFFFFF000 is 8192 in 32-bit unsigned arithmetic, still under 30000, though the
    // later reading is the smaller number.
    now = 0x00001000u;
    EXPECT_FALSE(limit.Allowed(7));
    // The sum wraps to 25904, exactly 30000 after the record.
    now = 0xFFFFF000u + 30000u;
    EXPECT_TRUE(limit.Allowed(7));
    // Recording the same peer again replaced its entry, and asking about peer 8 added none.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].peerUid, 7);

    // A new limit over the same records (a window opened again) still refuses.
    limit.Record(7);
    ShakeLimit reopened(records, [&] { return now + 10; });
    EXPECT_FALSE(reopened.Allowed(7));
}

TEST(ChatShakeLimit, PathAroundThePlace) {
    // Step 0: angle -2, step 1: angle 3; five pixels, truncated.
    EXPECT_EQ(ShakeOffset(0),
              QPoint(int(5 * std::cos(-2 * 0.20933333333333334)), int(5 * std::sin(-2 * 0.20933333333333334))));
    EXPECT_EQ(ShakeOffset(1),
              QPoint(int(5 * std::cos(3 * 0.20933333333333334)), int(5 * std::sin(3 * 0.20933333333333334))));
    for (int i = 0; i < kShakeSteps; ++i) {
        EXPECT_LE(std::abs(ShakeOffset(i).x()), 5);
        EXPECT_LE(std::abs(ShakeOffset(i).y()), 5);
    }
}

TEST(ChatEditorKeys, EnterBySendKeyAndCtrl) {
    struct Case {
        int sendKey;
        bool ctrl;
        EnterAction expected;
    } cases[] = {
        {kSendEnter, false, EnterAction::Send},
        {kSendEnter, true, EnterAction::NewLine},
        {kSendCtrlEnter, true, EnterAction::Send},
        {kSendCtrlEnter, false, EnterAction::Pass},
        {0, false, EnterAction::Pass},
        {0, true, EnterAction::Pass},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnEnter(c.sendKey, c.ctrl), c.expected) << c.sendKey << " ctrl " << c.ctrl;
}

TEST(ChatEditorKeys, BrowserCommandsNeverReachThePage) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool kept;
    } cases[] = {
        {Qt::Key_F5, Qt::NoModifier, true},      {Qt::Key_F, Qt::ControlModifier, true},
        {Qt::Key_N, Qt::ControlModifier, true},  {Qt::Key_O, Qt::ControlModifier, true},
        {Qt::Key_P, Qt::ControlModifier, true},  {Qt::Key_S, Qt::ControlModifier, true},
        {Qt::Key_Left, Qt::AltModifier, true},   {Qt::Key_Right, Qt::AltModifier, true},
        {Qt::Key_F, Qt::NoModifier, false},      {Qt::Key_V, Qt::ControlModifier, false},
        {Qt::Key_A, Qt::ControlModifier, false}, {Qt::Key_Left, Qt::NoModifier, false},
        {Qt::Key_Z, Qt::ControlModifier, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsKeptFromPage(c.key, c.mods), c.kept) << c.key;
}

TEST(ChatAvatarSettings, NamesAreReducedToPlainNamesInTheCacheFolder) {
    // Backslashes separate folders too, and a last part of one or two dots gives an empty name:
    // "a/.." is cut to ".." and then to nothing.
    struct Case {
        const char* setting;
        const char* expected;
    } cases[] = {
        {"avatar.png", "avatar.png"},
        {"../../victim.txt", "victim.txt"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\x.png", "x.png"},
        {"..", ""},
        {".", ""},
        {"a/..", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainCacheName(QString::fromUtf8(c.setting)), QString::fromUtf8(c.expected)) << c.setting;
}

} // namespace
