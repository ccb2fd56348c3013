// The rules every replayed input obeys, on the fake injector: positions stay on the shared screen,
// keys come from the one virtual-key table, dangerous chords and unknown codes never reach the
// server, and whatever is held is let go at the end.

#include "platform/input_inject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::FakeInputInjector;
using InputEvent = FakeInputInjector::Event;

namespace {

// The origin is not zero, so a position left relative to the screen shows up as wrong. The last
// pixels inside are 100 + 1280 - 1 = 1379 and 50 + 800 - 1 = 849.
constexpr QRect kScreen(100, 50, 1280, 800);

} // namespace

TEST(RemoteInput, PositionsAreClampedOntoTheSharedScreen) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x, y;
        int ex, ey;
    } rows[] = {
        {10.9, 20.2, 110, 70},      {-1, -1e9, 100, 50},   {1279, 799, 1379, 849},   {1e12, 5000, 1379, 849},
        {std::nan(""), 3, 100, 53}, {inf, -inf, 1379, 50}, {1279.99, 0.5, 1379, 50},
    };
    for (const auto& row : rows) {
        FakeInputInjector input(kScreen);
        input.MoveTo(row.x, row.y);
        ASSERT_EQ(input.Events().size(), 1u);
        EXPECT_EQ(input.Events()[0], (InputEvent{InputEvent::Move, row.ex, row.ey})) << row.x << "," << row.y;
    }
}

// The result of a key press says whether it was passed on. The last code, 0x141, has 0x41 in its
// low byte, so a lookup that cut the code to a byte would wrongly find the letter a.
TEST(RemoteInput, KeysMapThroughTheTableAndUnknownCodesAreDropped) {
    const struct {
        int vk;
        int keysym; // 0: dropped
    } rows[] = {{0x41, 'a'},    {0x31, '1'}, {0x0D, 0xFF0D}, {0x10, 0xFFE1}, {0xBA, ';'},      {0x70, 0xFFBE},
                {0x65, 0xFFB5}, {0x07, 0},   {0xFF, 0},      {-3, 0},        {0x100 + 0x41, 0}};
    for (const auto& row : rows) {
        FakeInputInjector input(kScreen);
        EXPECT_EQ(input.Key(row.vk, true), row.keysym != 0) << row.vk;
        input.Key(row.vk, false);
        if (row.keysym == 0) {
            EXPECT_TRUE(input.Events().empty()) << row.vk;
            continue;
        }
        EXPECT_EQ(input.Events(),
                  (std::vector<InputEvent>{{InputEvent::Key, row.keysym, 1}, {InputEvent::Key, row.keysym, 0}}));
    }
}

// Qt names the character typed, not the key, so the exclamation mark and 1 must both give 0x31.
// The keypad flag separates keys with the same character: minus is 0xBD, on the keypad 0x6D. A key
// without a code gives 0.
TEST(RemoteInput, QtKeysGiveTheUnshiftedKeysCode) {
    const struct {
        int qtKey;
        bool keypad;
        int vk;
    } rows[] = {{Qt::Key_A, false, 0x41},          {Qt::Key_Exclam, false, 0x31}, {Qt::Key_1, false, 0x31},
                {Qt::Key_ParenRight, false, 0x30}, {Qt::Key_Return, false, 0x0D}, {Qt::Key_Enter, true, 0x0D},
                {Qt::Key_Colon, false, 0xBA},      {Qt::Key_Plus, false, 0xBB},   {Qt::Key_Minus, false, 0xBD},
                {Qt::Key_Minus, true, 0x6D},       {Qt::Key_5, true, 0x65},       {Qt::Key_QuoteDbl, false, 0xDE},
                {Qt::Key_F12, false, 0x7B},        {Qt::Key_Shift, false, 0x10},  {Qt::Key_unknown, false, 0},
                {Qt::Key_Eacute, false, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(platform::VirtualKeyFromQtKey(row.qtKey, row.keypad), row.vk) << std::hex << row.qtKey;
}

// Three codes for each modifier and four keys make 36 chords, each on a fresh injector so that
// nothing is held over from the one before.
TEST(RemoteInput, TerminalSwitchAndServerKillChordsNeverReachTheServer) {
    for (int ctrl : {0x11, 0xA2, 0xA3}) {
        for (int alt : {0x12, 0xA4, 0xA5}) {
            for (int vk : {0x70, 0x75, 0x7B, 0x08}) {
                FakeInputInjector input(kScreen);
                input.Key(ctrl, true);
                input.Key(alt, true);
                EXPECT_FALSE(input.Key(vk, true));
                EXPECT_FALSE(input.Key(vk, false));
                // Just the two modifier presses: neither half of the refused key is recorded, as a
                // lone release would be a stray one.
                EXPECT_EQ(input.Events().size(), 2u);
            }
        }
    }
    // Either modifier alone lets them through.
    FakeInputInjector input(kScreen);
    input.Key(0x11, true);
    EXPECT_TRUE(input.Key(0x70, true));
    EXPECT_TRUE(input.Key(0x08, true));
}

TEST(RemoteInput, WhatIsHeldIsReleasedAtTheEndAndStrayUpsAreDropped) {
    FakeInputInjector input(kScreen);
    // A release is passed on only for what was pressed through this injector, and nothing has been
    // yet.
    EXPECT_FALSE(input.Key(0x41, false)); // the requester's own key stays down
    input.Press(platform::InputInjector::Button::Right, false);
    EXPECT_TRUE(input.Events().empty());
    input.Key(0x10, true);
    input.Key(0x42, true);
    input.Press(platform::InputInjector::Button::Left, true);
    input.ReleaseAll();
    // Releases run in the reverse order of the presses: the button, then b, then 0xFFE1. The
    // letter stays a lower-case b although 0x10 is held, because the key is sent and not the
    // character.
    const std::vector<InputEvent> expected = {{InputEvent::Key, 0xFFE1, 1}, {InputEvent::Key, 'b', 1},
                                              {InputEvent::Button, 1, 1},   {InputEvent::Button, 1, 0},
                                              {InputEvent::Key, 'b', 0},    {InputEvent::Key, 0xFFE1, 0}};
    EXPECT_EQ(input.Events(), expected);
    // The first call emptied the record of what is held, so a second one must add no events.
    input.ReleaseAll();
    EXPECT_EQ(input.Events().size(), expected.size());
}
