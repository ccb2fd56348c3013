// The X11 forms of the hot keys, idle time and window stacking against a real X server. CTest runs
// these (X11*) under xvfb-run on the xcb platform; elsewhere they skip.

#include "platform/hot_keys.h"
#include "platform/idle_time.h"
#include "platform/tray_host_watch.h"
#include "platform/window_covered.h"
#include "platform/x11_connection.h"
#include "support/wait.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::waitUntil;

namespace {

bool onXcb() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

#define SKIP_UNLESS_XCB()                                                                                              \
    if (!onXcb())                                                                                                      \
    GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)"

// Another program on the same display: types through XTest and holds keys of its own.
class OtherProgram {
public:
    OtherProgram() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherProgram() {
        if (m_display) {
            if (numLockOn())
                tap({XK_Num_Lock});
            XUngrabKey(m_display, AnyKey, AnyModifier, DefaultRootWindow(m_display));
            XCloseDisplay(m_display);
        }
    }
    bool ok() const { return m_display != nullptr; }

    void tap(std::initializer_list<KeySym> chord) {
        for (KeySym sym : chord)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), True, CurrentTime);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *it), False, CurrentTime);
        XSync(m_display, False);
    }
    void move() {
        XTestFakeRelativeMotionEvent(m_display, 3, 2, CurrentTime);
        XSync(m_display, False);
    }
    bool numLockOn() {
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &x, &y, &wx, &wy, &mask);
        return mask & Mod2Mask;
    }
    void grab(KeySym sym, unsigned modifiers) {
        XGrabKey(m_display, XKeysymToKeycode(m_display, sym), modifiers, DefaultRootWindow(m_display), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
    }
    // What a tray host does when it takes the selection: announce it on the root window.
    void announceManager(const char* selection) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = DefaultRootWindow(m_display);
        event.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = long(XInternAtom(m_display, selection, False));
        event.xclient.data.l[2] = long(DefaultRootWindow(m_display));
        XSendEvent(m_display, DefaultRootWindow(m_display), False, StructureNotifyMask, &event);
        XSync(m_display, False);
    }
    void ungrabAll() {
        XUngrabKey(m_display, AnyKey, AnyModifier, DefaultRootWindow(m_display));
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

} // namespace

TEST(X11HotKeys, CtrlAltXReachesItsIdWithNumLockOn) {
    SKIP_UNLESS_XCB();
    OtherProgram other;
    ASSERT_TRUE(other.ok());
    auto keys = platform::createHotKeys();
    ASSERT_TRUE(keys->IsAvailable());
    QList<int> pressed;
    keys->onHotKey = [&](int id) { pressed << id; };
    ASSERT_TRUE(keys->Register(32773, platform::MOD_CONTROL | platform::MOD_ALT, 'X'));
    ASSERT_TRUE(keys->Register(13640, platform::MOD_CONTROL | platform::MOD_SHIFT, 'A'));

    if (!other.numLockOn())
        other.tap({XK_Num_Lock});
    ASSERT_TRUE(other.numLockOn());
    other.tap({XK_Control_L, XK_Alt_L, XK_x});
    ASSERT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }));
    EXPECT_EQ(pressed, QList<int>({32773}));

    // CapsLock as well; and the other key under its own modifiers.
    other.tap({XK_Caps_Lock});
    other.tap({XK_Control_L, XK_Shift_L, XK_a});
    other.tap({XK_Caps_Lock});
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed.last(), 13640);

    // Released: the key no longer reaches us.
    keys->Unregister(32773);
    other.tap({XK_Control_L, XK_Alt_L, XK_x});
    other.tap({XK_Control_L, XK_Shift_L, XK_a});
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 3; }));
    EXPECT_EQ(pressed.last(), 13640);
}

TEST(X11HotKeys, KeyHeldByAnotherProgramIsRefusedWithoutEndingUs) {
    SKIP_UNLESS_XCB();
    OtherProgram other;
    ASSERT_TRUE(other.ok());
    auto keys = platform::createHotKeys();
    ASSERT_TRUE(keys->IsAvailable());

    other.grab(XK_k, ControlMask | Mod1Mask);
    EXPECT_FALSE(keys->Register(1, platform::MOD_CONTROL | platform::MOD_ALT, 'K'));
    // Held only under NumLock: still refused.
    other.ungrabAll();
    other.grab(XK_k, ControlMask | Mod1Mask | Mod2Mask);
    EXPECT_FALSE(keys->Register(1, platform::MOD_CONTROL | platform::MOD_ALT, 'K'));
    other.ungrabAll();

    // The refused attempts left no combination behind: a second holder gets all of them, and
    // then it is our turn to be refused until it lets go.
    auto second = platform::createHotKeys();
    EXPECT_TRUE(second->Register(7, platform::MOD_CONTROL | platform::MOD_ALT, 'K'));
    EXPECT_FALSE(keys->Register(1, platform::MOD_CONTROL | platform::MOD_ALT, 'K'));
    second.reset();
    EXPECT_TRUE(keys->Register(1, platform::MOD_CONTROL | platform::MOD_ALT, 'K'));
    EXPECT_FALSE(keys->Register(2, platform::MOD_CONTROL, '#')) << "no key for that character";
}

TEST(X11IdleTime, IdleFallsAfterInput) {
    SKIP_UNLESS_XCB();
    OtherProgram other;
    ASSERT_TRUE(other.ok());
    auto idle = platform::createIdleTime();
    ASSERT_TRUE(idle->IsAvailable());
    uint64_t before = 0;
    ASSERT_TRUE(waitUntil([&] {
        before = idle->IdleMilliseconds().value_or(0);
        return before >= 300;
    }));
    other.move();
    ASSERT_TRUE(waitUntil([&] { return idle->IdleMilliseconds().value_or(before) < before; }));
}

TEST(X11WindowCovered, AWindowAboveCoversAndMovingItAwayUncovers) {
    SKIP_UNLESS_XCB();
    auto stacking = platform::createWindowStacking();
    ASSERT_TRUE(stacking->IsAvailable());
    QWidget main;
    main.setGeometry(50, 50, 200, 200);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    EXPECT_FALSE(platform::IsWindowCovered(&main, stacking.get()));

    QWidget other;
    other.setGeometry(150, 150, 200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.raise();
    EXPECT_TRUE(waitUntil([&] { return platform::IsWindowCovered(&main, stacking.get()); }));

    other.move(600, 600);
    EXPECT_TRUE(waitUntil([&] { return !platform::IsWindowCovered(&main, stacking.get()); }));
    other.move(150, 150);
    EXPECT_TRUE(waitUntil([&] { return platform::IsWindowCovered(&main, stacking.get()); }));
    main.raise();
    EXPECT_TRUE(waitUntil([&] { return !platform::IsWindowCovered(&main, stacking.get()); }));
    main.lower();
    EXPECT_TRUE(waitUntil([&] { return platform::IsWindowCovered(&main, stacking.get()); }));
    other.hide();
    EXPECT_TRUE(waitUntil([&] { return !platform::IsWindowCovered(&main, stacking.get()); }));
}

TEST(X11TrayHost, ANewTrayManagerCountsAsTheHostReturning) {
    SKIP_UNLESS_XCB();
    OtherProgram other;
    ASSERT_TRUE(other.ok());
    int returned = 0;
    platform::TrayHostWatch watch([&] { ++returned; });
    // Another selection's manager (a compositor) is not a tray host; the tray's own comes after it.
    for (int i = 0; i < 3; ++i)
        other.announceManager("_NET_WM_CM_S0");
    other.announceManager("_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(waitUntil([&] { return returned > 0; }));
    EXPECT_EQ(returned, 1);
    other.announceManager("_NET_SYSTEM_TRAY_S0");
    EXPECT_TRUE(waitUntil([&] { return returned == 2; }));
}

// A trap still catches the error of a request without a reply, made inside it or just before it,
// and adds no round trip after one with a reply: the idle check asks once a second.
TEST(X11ErrorTrap, ErrorsOfRequestsWithoutAReplyAreCaughtAndAnsweredRequestsAreNotSyncedAgain) {
    SKIP_UNLESS_XCB();
    platform::x11::Connection mine;
    ASSERT_TRUE(mine.IsOpen());
    Display* d = mine.display();
    constexpr Window kNoSuchWindow = 0x1fffff01;
    {
        platform::x11::ErrorTrap trap(d);
        XMapWindow(d, kNoSuchWindow);
        EXPECT_EQ(trap.Sync(), BadWindow);
    }
    {
        platform::x11::ErrorTrap outer(d);
        XMapWindow(d, kNoSuchWindow);
        // The error belongs to the request before the inner trap, so the outer one records it.
        platform::x11::ErrorTrap inner(d);
        EXPECT_EQ(inner.Sync(), 0);
        EXPECT_EQ(outer.Sync(), BadWindow);
    }
    const unsigned long before = NextRequest(d);
    {
        platform::x11::ErrorTrap trap(d);
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        EXPECT_EQ(XGetGeometry(d, kNoSuchWindow, &root, &x, &y, &width, &height, &border, &depth), 0);
        EXPECT_EQ(trap.Sync(), BadDrawable);
    }
    // One request, the geometry's own.
    EXPECT_EQ(NextRequest(d) - before, 1u) << "a round trip was added after a request with a reply";
}

// A screen grab on a worker thread and a hot key on the UI thread trap errors at the same time;
// the first trap to end must not hand the other thread's errors back to Xlib's default handler,
// which ends the program.
TEST(X11ErrorTrap, TrapsOnTwoThreadsOverlapWithoutUnhookingEachOther) {
    SKIP_UNLESS_XCB();
    platform::x11::Connection mine;
    ASSERT_TRUE(mine.IsOpen());
    std::promise<void> workerTrapSet;
    std::promise<void> myTrapEnded;
    std::future<int> workerError;
    {
        // Mine is set first, so ending it first is what used to restore Xlib's default handler.
        platform::x11::ErrorTrap trap(mine.display());
        workerError = std::async(std::launch::async, [&] {
            platform::x11::Connection theirs;
            platform::x11::ErrorTrap workerTrap(theirs.display());
            workerTrapSet.set_value();
            myTrapEnded.get_future().wait();
            XWindowAttributes attributes;
            XGetWindowAttributes(theirs.display(), 0x1fffff01, &attributes); // no such window
            return workerTrap.Sync();
        });
        workerTrapSet.get_future().wait();
    }
    myTrapEnded.set_value();
    EXPECT_EQ(workerError.get(), BadWindow);

    // With no trap left, the handler that was there before is back.
    XErrorHandler current = XSetErrorHandler(nullptr);
    XSetErrorHandler(current);
    platform::x11::ErrorTrap probe(mine.display());
    XErrorHandler whileTrapped = XSetErrorHandler(nullptr);
    XSetErrorHandler(whileTrapped);
    EXPECT_NE(current, whileTrapped);
}
