// The reminder pop-up: what each kind shows, where it draws, which picture stands for the sender,
// what a click, the space bar, the hide button and the menu post to the main window, and that it
// never takes the focus by itself nor blocks the user interface. The floating status window: its
// counts, flashing, visibility, buttons, place on the screen and background; and its buttons'
// painting.

#include "app/app.h"
#include "core/app_messages.h"
#include "core/cust_record.h"
#include "core/main_window_link.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/record_arrays.h"
#include "platform/messages.h"
#include "platform/timers.h"
#include "skin/cust_child_dialog.h"
#include "skin/menu_btn.h"
#include "support/conversation_fixture.h"
#include "support/temp_program_folder.h"
#include "support/wait.h"
#include "tools/chinese_texts.h"
#include "tools/float_wnd.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The macro and the "/.." literal join at compile time, so this is the parent of the test sources'
// folder. The shipped language files are read from there, not from the temporary program folder
// the fixture sets up.
const QString kRepositoryRoot = QStringLiteral(QT_TESTCASE_SOURCEDIR "/..");

// One application event as the main window received it, copied out so that a test can look at it
// after the handler has returned.
struct Posted {
    uintptr_t code;
    intptr_t lParam;
    // Turns null when the pop-up is destroyed, while lParam keeps the old address. After a
    // deletion a test may compare lParam but must not follow it.
    QPointer<CFloatWnd2> guard;
    // Tells a message that carried no guard from one whose guarded pop-up is gone, since the guard
    // is null in both cases.
    bool guarded;
};

// The image stays null when the load does not fill it, so a caller that depends on the picture has
// to check for that itself.
QImage skinPng(int id) {
    QImage image;
    CCustChildDialog::LoadPngResource(id, QStringLiteral("PNG"), image);
    return image;
}

// The application, a recording main window and the list of what was posted to it. Tests act on a
// pop-up or window, wait until the list has the expected length and then read it, because messages
// arrive through the event loop and not during the click.
class FloatWnd : public ::testing::Test {
protected:
    void SetUp() override {
        // 39 is the height of the pop-up backgrounds 792 and 793, so the slots that the reminders
        // hand out match the pictures that are drawn.
        app->m_notices.Reminders().SetHeight(39);
        app->SetMainWindow(&main);
        main.target.onEvent = [this](platform::Message& m) {
            if (m.msg != WM_APP_EVENT)
                return;
            // A message without a guard gives a null pointer here, and that is recorded as guarded
            // = false. Otherwise the QPointer itself is copied, so the entry goes on following the
            // pop-up's lifetime.
            const auto* guard = m.valueAs<QPointer<CFloatWnd2>>();
            received.append({m.wParam, m.lParam, guard ? *guard : QPointer<CFloatWnd2>(), guard != nullptr});
        };
    }
    // The recording window is declared after the application and is therefore destroyed before it.
    // Unlinking it here keeps the application from holding a dangling pointer while it shuts down.
    void TearDown() override { app->SetMainWindow(nullptr); }

    // The record is handed to the application's user list and nothing here deletes it. The
    // returned pointer is for passing as a sender within the same test.
    CUserRecord* addUser(int uid, int sex, const QString& name) {
        auto* user = new CUserRecord();
        user->SetUid(uid);
        user->SetSex(sex);
        user->SetName(name);
        app->GetUsers().Add(user);
        return user;
    }
    // A pop-up as its creator makes it and shows it: one item, settled in its place.
    CFloatWnd2* shown(int kind, CUserRecord* sender = nullptr) {
        CFloatWnd2* p = app->NewPopup(kind, sender);
        // The item has to be in place before SetItemCount, which works out the texts from the
        // items as well as the count.
        p->m_items.append({1, QStringLiteral("first"), QStringLiteral("second")});
        p->SetItemCount(1);
        // Being visible is not enough: a click or a geometry check made while the pop-up is still
        // on its way to its slot would be unreliable. It is an EXPECT because gtest's ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_TRUE(testsupport::waitUntil([&] { return p->isVisible() && p->y() == p->SlotTop(p->m_nSlot); }));
        return p;
    }
    // Returned by reference so that a test can empty the list between rows and count from zero
    // again.
    QList<Posted>& posted() { return received; }

    // Members are built in this order and destroyed in reverse, so the temporary folder exists
    // before the application starts and outlasts it.
    testsupport::TempProgramFolder folder;
    std::unique_ptr<CvantrelProApp> app = std::make_unique<CvantrelProApp>();
    testsupport::RecordingMainWindow main;
    QList<Posted> received;
};

TEST(FloatWndKinds, EachKindShowsItsPicturesAndTexts) {
    const int S = -1; // the sender's picture
    // In the picture columns 0 means that nothing is drawn. A text of "*" is the place where the
    // sender's name goes: kind 107 shows the name first and FLOAT_MESSAGE7 second. The last four
    // rows are kinds that share the fallback text FLOAT_MESSAGE_TIP1188.
    const struct {
        int kind;
        int strip, icon, badge, hide;
        const char* text1;
        const char* text2;
    } rows[] = {
        {100, 767, 768, 0, 774, "FLOAT_MESSAGE4", ""},
        {101, 771, 550, 739, 0, "FLOAT_MESSAGE5", ""},
        {106, 769, 770, 739, 0, "FLOAT_MESSAGE6", ""},
        {107, 771, S, 739, 0, "*", "FLOAT_MESSAGE7"},
        {108, 772, 520, 739, 0, "FLOAT_MESSAGE8", ""},
        {1, 775, S, 739, 774, "*", "FLOAT_MESSAGE_TIP101"},
        {5, 775, S, 739, 774, "*", "FLOAT_MESSAGE_TIP105"},
        {24, 775, S, 739, 774, "*", "FLOAT_MESSAGE_TIP124"},
        {81, 775, S, 739, 774, "*", "FLOAT_MESSAGE_TIP181"},
        {2, 773, S, 739, 774, "*", "FLOAT_MESSAGE_TIP102"},
        {7, 771, S, 739, 774, "*", "FLOAT_MESSAGE_TIP107"},
        {0, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP100", ""},
        {8, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP108", ""},
        {63, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP163", ""},
        {74, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP174", ""},
        {1020, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP1020", ""},
        {21, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP1188", ""},
        {102, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP1188", ""},
        {1021, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP1188", ""},
        {-1, 775, 550, 739, 774, "FLOAT_MESSAGE_TIP1188", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        // LookOf is called without a pop-up, so the whole table can be checked with no application
        // or window.
        const CFloatWnd2::KindLook look = CFloatWnd2::LookOf(r.kind);
        EXPECT_EQ(look.strip, r.strip);
        EXPECT_EQ(look.icon, r.icon);
        EXPECT_EQ(look.badge, r.badge);
        EXPECT_EQ(look.hide, r.hide);
        EXPECT_EQ(look.text1, QString::fromUtf8(r.text1));
        EXPECT_EQ(look.text2, QString::fromUtf8(r.text2));
    }
}

TEST(FloatWndKinds, EveryTextKeyAndPictureOfEveryKindExists) {
    QSet<QString> keys;
    // Seeded by hand because LookOf does not report them: the two pop-up backgrounds and the two
    // default sender pictures.
    QSet<int> pictures = {792, 793, 825, 826};
    // The range starts below zero and runs past 1020, so it takes in the fallback as well as the
    // named kinds. A kind given a new text or picture within it is checked without touching this
    // test.
    for (int kind = -2; kind <= 1200; ++kind) {
        const CFloatWnd2::KindLook look = CFloatWnd2::LookOf(kind);
        for (const QString& key : {look.text1, look.text2})
            if (!key.isEmpty() && key != QLatin1String("*"))
                keys.insert(key);
        // Both special values drop out here: 0 for no picture and -1 for the sender's own.
        for (int id : {look.strip, look.icon, look.badge, look.hide})
            if (id > 0)
                pictures.insert(id);
    }
    // This text is chosen by what the item says and not by the kind alone, so the loop above
    // cannot find it.
    keys.insert(QStringLiteral("FLOAT_MESSAGE_TIP101_1"));
    for (const char* name : {"Multi_eng.ini", "Multi_chs.ini"}) {
        SCOPED_TRACE(name);
        QStringList lines;
        // Stops the test when the file cannot be read; otherwise each key would be reported as
        // missing and hide the real cause.
        ASSERT_GT(CQNUtility::LoadIniLines(kRepositoryRoot + "/client/res/Language/" + name, lines), 0);
        for (const QString& key : keys)
            EXPECT_FALSE(CQNUtility::FindIniValue(lines, "String", key, QString()).trimmed().isEmpty())
                << key.toStdString();
    }
    // The drawing test places pictures by fixed coordinates, so a picture of another size would
    // shift or cover its neighbours. Ids that are not in this map are checked for existence alone.
    const QMap<int, QSize> sizes = {{767, {9, 36}},   {768, {26, 24}}, {770, {26, 24}},
                                    {774, {16, 16}},  {739, {31, 20}}, {792, {280, 39}},
                                    {793, {280, 39}}, {825, {20, 20}}, {826, {20, 20}}};
    for (int id : pictures) {
        const QImage image = skinPng(id);
        EXPECT_FALSE(image.isNull()) << id;
        if (sizes.contains(id)) {
            EXPECT_EQ(image.size(), sizes.value(id)) << id;
        }
    }
}

// Builds the expected picture from the skin images and compares chosen points with a grab of the
// real pop-up. The three rows cover badge and hide button together, and each of them without the
// other.
TEST_F(FloatWnd, DrawsEachPictureAtItsPlace) {
    const struct {
        int kind;
        bool badge;
        bool hide;
    } rows[] = {{3, true, true}, {100, false, true}, {106, true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        CFloatWnd2 popup(r.kind, nullptr, app->PopupContext());
        // The fields are set directly because SetItemCount would also bring the pop-up on screen;
        // grab() paints it without showing it.
        popup.m_nCount = 7;
        popup.m_strText1 = QStringLiteral("Reminder");
        // Both images use RGB32, so the pixel values compare equal without a difference in alpha
        // getting in the way.
        const QImage shot = popup.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(280, 39));
        // What the pictures alone give at their places: background, hide button at (255, 11),
        // strip at (0, 1), icon at x 15 centred by its width, badge at (215, 10).
        QImage expected(280, 39, QImage::Format_RGB32);
        QPainter p(&expected);
        // The background goes first, since whatever is drawn later covers it.
        p.drawImage(0, 0, skinPng(793));
        const CFloatWnd2::KindLook look = CFloatWnd2::LookOf(r.kind);
        if (r.hide)
            p.drawImage(255, 11, skinPng(774));
        p.drawImage(0, 1, skinPng(look.strip));
        const QImage icon = skinPng(look.icon);
        // The vertical place comes from the icon's width, not its height. For a 26 x 24 icon, y is
        // (39 - 26) / 2 = 6, while the height would give 7.
        p.drawImage(15, (39 - icon.width()) / 2, icon);
        if (r.badge)
            p.drawImage(215, 10, skinPng(739));
        p.end();
        // Points off the text: the strip, the icon, the badge's left end, the hide button, bare
        // background at the right and at the top.
        for (const QPoint& at : {QPoint(3, 18), QPoint(4, 30), QPoint(27, 19), QPoint(217, 20), QPoint(262, 14),
                                 QPoint(265, 19), QPoint(276, 3), QPoint(150, 2)})
            EXPECT_EQ(shot.pixel(at), expected.pixel(at)) << at.x() << "," << at.y();
        // The count is written in white on the badge, the line in black from x 45.
        bool white = false, dark = false;
        // The badge covers x 215 to 245 and y 10 to 29, so this box lies inside it and keeps clear
        // of its rounded ends and edges.
        for (int x = 219; x < 243; ++x)
            for (int y = 13; y < 27; ++y)
                white |= shot.pixel(x, y) == qRgb(255, 255, 255);
        // Stops at 199, before the badge at 215. The grey limit of 60 lets smoothed text count as
        // dark even if no pixel is pure black.
        for (int x = 45; x < 200; ++x)
            for (int y = 13; y < 27; ++y)
                dark |= qGray(shot.pixel(x, y)) < 60;
        // Without a badge the count of 7 must not be written at all, so no white may turn up in
        // the same box.
        EXPECT_EQ(white, r.badge);
        EXPECT_TRUE(dark);
    }
}

// The hover background (792) follows Qt's enter and leave of the pop-up and ends when it hides;
// no timer watches the pointer meanwhile.
TEST_F(FloatWnd, TheHoverBackgroundFollowsEnterLeaveAndHideWithoutAPoll) {
    platform::ManualClock clock;
    CFloatWnd2 popup(3, nullptr, app->PopupContext());
    // Taken after construction, so timers the pop-up arms for other purposes belong to the
    // baseline and just those added by hovering would show up.
    const int armed = clock.Armed();
    // Paints the pop-up afresh on each call. The point (276, 3) is bare background, right of the
    // hide button, which ends at x 270.
    const auto back = [&] { return popup.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(276, 3); };
    const QRgb normal = skinPng(793).convertToFormat(QImage::Format_RGB32).pixel(276, 3);
    const QRgb hovered = skinPng(792).convertToFormat(QImage::Format_RGB32).pixel(276, 3);
    // If the two backgrounds had the same colour at this point, the comparisons below would pass
    // without proving anything.
    ASSERT_NE(normal, hovered);
    EXPECT_EQ(back(), normal);
    const struct {
        const char* end;
        std::function<void()> make;
    } ends[] = {
        {"leave",
         [&] {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(&popup, &leave);
         }},
        {"hide", [&] { popup.hide(); }},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.end);
        popup.show();
        QEnterEvent enter(QPointF(120, 20), QPointF(120, 20), QPointF(popup.mapToGlobal(QPoint(120, 20))));
        QApplication::sendEvent(&popup, &enter);
        EXPECT_TRUE(popup.m_bHover);
        EXPECT_EQ(back(), hovered);
        EXPECT_EQ(clock.Armed(), armed) << "a timer watches the resting pointer";
        // Five seconds of manual time would fire a poll that had slipped past the timer count, and
        // its check of the real pointer, which is elsewhere, would end the hover.
        clock.Advance(5000);
        EXPECT_TRUE(popup.m_bHover) << "the hover ended with the pointer still on the pop-up";
        e.make();
        EXPECT_FALSE(popup.m_bHover);
        EXPECT_EQ(back(), normal);
    }
}

TEST_F(FloatWnd, TheSendersPictureComesFromItsCacheFolderOrTheDefaultBySex) {
    const QString cache = CQNUtility::GetDataFolder() + QStringLiteral("Cache/");
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    // "other" is a sibling of the users' folders and holds a real red picture. If the path
    // "../other/me.png" were followed, the pop-up would turn red instead of showing the default.
    ASSERT_TRUE(QDir().mkpath(cache + "601") && QDir().mkpath(cache + "other"));
    ASSERT_TRUE(red.save(cache + "601/me.png") && red.save(cache + "other/me.png"));
    // The first row has a me.png in its folder but no setting.ini, which shows that a picture
    // alone is not used unless the entry names it. Where no picture is taken, sex 0 gives 826 and
    // sex 1 gives 825.
    const struct {
        const char* name;
        int sex;
        const char* avatar;  // null: no setting.ini
        int expectedPicture; // 0: the red picture's thumbnail
    } rows[] = {
        {"no entry, sex 0", 0, nullptr, 826},
        {"no entry, sex 1", 1, nullptr, 825},
        {"own picture", 1, "me.png", 0},
        {"missing file", 0, "gone.png", 826},
        {"a path out of the folder", 1, "../other/me.png", 825},
        {"an absolute path", 0, "/etc/passwd", 826},
    };
    // Raised before use, so the rows get the ids 601 to 606 and none of them finds files left by
    // an earlier row.
    int uid = 600;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ++uid;
        CUserRecord* user = addUser(uid, r.sex, QStringLiteral("Li"));
        if (r.avatar) {
            QDir().mkpath(cache + QString::number(uid));
            if (uid != 601)
                red.save(cache + QString::number(uid) + "/me.png");
            // Written before the pop-up is made, because the constructor already picks the
            // picture. In the "gone.png" row a valid me.png lies beside the missing file and still
            // must not be used.
            testsupport::TempProgramFolder::writeFile(cache + QString::number(uid) + "/setting.ini",
                                                      QByteArray("[Setting]\r\nAvatar=") + r.avatar + "\r\n");
        }
        CFloatWnd2 popup(CFloatWnd2::TypeSender, user, app->PopupContext());
        if (r.expectedPicture) {
            // Both sides are brought to one format because QImage also compares formats, and equal
            // pixels stored differently would count as unequal.
            EXPECT_EQ(popup.m_pImgIcon.convertToFormat(QImage::Format_ARGB32),
                      skinPng(r.expectedPicture).convertToFormat(QImage::Format_ARGB32));
        } else {
            // The 40 x 40 source is reduced to 24 x 24. The centre pixel is read because scaling
            // does not blend it with anything at the edges.
            EXPECT_EQ(popup.m_pImgIcon.size(), QSize(24, 24));
            EXPECT_EQ(QColor(popup.m_pImgIcon.pixel(12, 12)), QColor(Qt::red));
        }
        EXPECT_EQ(popup.m_strText1, QStringLiteral("Li"));
    }
}

TEST_F(FloatWnd, WithoutASenderNoNameIsMadeUp) {
    CFloatWnd2 popup(CFloatWnd2::TypeSender, nullptr, app->PopupContext());
    EXPECT_TRUE(popup.m_strText1.isEmpty());
    EXPECT_EQ(popup.m_strText2, CQNUtility::GetLangString("FLOAT_MESSAGE7", "Not found"));
    // With no sender there is no sex to choose a default by, so the icon stays empty instead of
    // falling back to 825 or 826.
    EXPECT_TRUE(popup.m_pImgIcon.isNull());
}

TEST_F(FloatWnd, KindOneSaysApprovedWhereverTheTextSaysSo) {
    CUserRecord* sender = addUser(700, 0, QStringLiteral("Wang"));
    const QString approved = CQNUtility::GetLangString("FLOAT_MESSAGE_TIP101_1", "Not found");
    const QString plain = CQNUtility::GetLangString("FLOAT_MESSAGE_TIP101", "Not found");
    // The phrase means that the approval was granted, and it is looked for anywhere in the text:
    // the second row has words in front of it and still counts. The last row reports a rejection
    // and keeps the plain text.
    const struct {
        const char* text; // null: no item
        bool isApproved;
    } rows[] = {{nullptr, false}, {"审批已通过", true}, {"请假申请审批已通过", true}, {"申请已驳回", false}};
    app->m_setup.m_reminderStyle = 2; // only the text, nothing on screen
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text ? r.text : "no item");
        CFloatWnd2 popup(1, sender, app->PopupContext());
        if (r.text)
            popup.m_items.append({1, QString(), QString::fromUtf8(r.text)});
        // In the first row the count is 1 while the item list is empty, so working out the text
        // must not rely on there being an item.
        popup.SetItemCount(1);
        EXPECT_EQ(popup.m_strText1, QStringLiteral("Wang"));
        EXPECT_EQ(popup.m_strText2, r.isApproved ? approved : plain);
    }
}

TEST_F(FloatWnd, DisplayModeTwoKeepsTheCountAndShowsNothing) {
    app->m_setup.m_reminderStyle = 2;
    CFloatWnd2* p = app->NewPopup(3, nullptr);
    p->SetItemCount(4);
    EXPECT_EQ(p->m_nCount, 4);
    EXPECT_FALSE(p->m_bShown);
    // The pop-up exists but is not listed, so it takes no slot from pop-ups that are shown.
    EXPECT_FALSE(app->m_notices.Reminders().Popups().contains(p));
    // Lets queued events run once, so that a show put off to the event loop would be noticed too.
    QTest::qWait(0);
    EXPECT_FALSE(p->isVisible());
    p->SetItemCount(-3);
    EXPECT_EQ(p->m_nCount, 4) << "a negative count is ignored";
}

TEST_F(FloatWnd, ClickAndSpacePostTheKindsCodeWithAGuardedPopup) {
    const struct {
        int kind;
        uintptr_t code;
    } rows[] = {{100, 20051}, {3, 20052}, {1020, 20052}, {107, 20053}, {106, 20054}, {101, 20055}, {108, 20056}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        posted().clear();
        CFloatWnd2* p = shown(r.kind);
        // The point (120, 20) lies on the body, well left of the hide button at x 255, so the
        // click opens the reminder instead of hiding it.
        QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(120, 20));
        QTest::keyClick(p, Qt::Key_Space);
        ASSERT_TRUE(testsupport::waitUntil([&] { return posted().size() == 2; }));
        for (const Posted& m : posted()) {
            EXPECT_EQ(m.code, r.code);
            EXPECT_EQ(m.lParam, reinterpret_cast<intptr_t>(p));
            EXPECT_TRUE(m.guarded);
            EXPECT_EQ(m.guard.data(), p);
        }
        // The space bar opens the newest pop-up, so this one is taken away and waited for before
        // the next row shows its own.
        p->SetItemCount(0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !p->isVisible(); }));
    }
}

// The space bar goes where the focus is: a press on any pop-up (here the right button on one
// without a menu) gives it the focus, and the key then opens the newest pop-up.
TEST_F(FloatWnd, APressGivesThePopupTheFocusAndTheSpaceBarThenOpensTheNewest) {
    QLineEdit editor;
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &editor; }));
    CFloatWnd2* older = shown(CFloatWnd2::TypeSummary);
    CFloatWnd2* newest = shown(3);
    // Showing the pop-ups may have activated them on the offscreen platform. The editor is made
    // active again so that the focus change seen below comes from the press.
    editor.activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &editor; }));

    // The right button posts nothing on this kind, so the single message awaited below can come
    // just from the key.
    QTest::mouseClick(older, Qt::RightButton, {}, QPoint(120, 20));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::focusWidget() == older; }))
        << "the press left the focus with " << (QApplication::focusWidget() ? "another widget" : "nothing");
    // What the keyboard sends, through the application's own routing to the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted()[0].code, 20052u);
    // The key was delivered to the older pop-up, yet the message names the newest one.
    EXPECT_EQ(posted()[0].lParam, reinterpret_cast<intptr_t>(newest));
}

TEST_F(FloatWnd, TheHideButtonPostsItsOwnCodeAndTheGuardTellsWhenThePopupIsGone) {
    CFloatWnd2* p = shown(3);
    // (263, 19) is inside the 16 x 16 hide button, which covers x 255 to 270 and y 11 to 26.
    QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(263, 19));
    // Deleted before the main window reads the message.
    delete p;
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted()[0].code, 20057u);
    // The guard did arrive and is now null, which is how the receiver learns that the address in
    // lParam no longer points to a pop-up.
    EXPECT_TRUE(posted()[0].guarded);
    EXPECT_EQ(posted()[0].guard.data(), nullptr);

    // Kind 101 has no hide button: the same place is the body.
    posted().clear();
    CFloatWnd2* summary = shown(101);
    QTest::mouseClick(summary, Qt::LeftButton, {}, QPoint(263, 19));
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted()[0].code, 20055u);
}

TEST_F(FloatWnd, TheMenuHidesAllOrThisOneExceptOnTheSessionKinds) {
    for (int kind : {101, 106, 107, 108}) {
        // Earlier pop-ups stay on screen, so each new one settles in a slot of its own, and
        // shown() waits for that slot and not for a fixed height.
        CFloatWnd2* p = shown(kind);
        QTest::mouseClick(p, Qt::RightButton, {}, QPoint(120, 20));
        EXPECT_EQ(p->ContextMenu(), nullptr) << kind;
    }
    CFloatWnd2* p = shown(3);
    QTest::mouseClick(p, Qt::RightButton, {}, QPoint(120, 20));
    QMenu* menu = p->ContextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("隐藏所有事务提醒"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("隐藏本条事务提醒"));
    // trigger() runs the action without opening the menu on screen. Hiding all is left to the main
    // window, and lParam is 0 because no single pop-up is meant.
    actions[0]->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted()[0].code, 20058u);
    EXPECT_EQ(posted()[0].lParam, 0);
    // Hiding this one acts on the pop-up directly: the count and the list change at once, while
    // its leaving the screen is waited for.
    actions[1]->trigger();
    EXPECT_EQ(p->m_nCount, 0);
    EXPECT_FALSE(app->m_notices.Reminders().Popups().contains(p));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !p->isVisible(); }));
}

TEST_F(FloatWnd, OutsideTextIsShownAsWritten) {
    CFloatWnd2* p = app->NewPopup(3, nullptr);
    p->m_items.append({1, QString(), QStringLiteral("<img src=x onerror=alert(1)> & <b>bold</b>")});
    p->UpdateTip();
    // The tip is rich text because of the <qt> wrapper, so the item's own markup has to be escaped
    // to appear as plain characters.
    EXPECT_EQ(p->toolTip(),
              QStringLiteral("<qt>&lt;img src=x onerror=alert(1)&gt; &amp; &lt;b&gt;bold&lt;/b&gt;</qt>"));
    // A text of 200 characters is cut to 128. The letter x needs no escaping, so the length of the
    // tip shows the cut exactly.
    p->m_items.first().strSecond = QString(200, QLatin1Char('x'));
    p->UpdateTip();
    EXPECT_EQ(p->toolTip(), QStringLiteral("<qt>%1</qt>").arg(QString(128, QLatin1Char('x'))));
}

TEST_F(FloatWnd, NeverTakesTheFocusAndShakesWithoutBlocking) {
    QLineEdit editor;
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &editor; }));
    CFloatWnd2* p = shown(CFloatWnd2::TypeSender);
    EXPECT_TRUE(p->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(p->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(p->focusPolicy(), Qt::ClickFocus) << "only the user's press gives it the focus";
    // The offscreen platform activates every window it shows; a real display does not.
    const bool realDisplay = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (realDisplay) {
        EXPECT_EQ(QApplication::activeWindow(), &editor);
    }

    const QRect home = p->geometry();
    // With this flag set, raising the count from 1 to 2 starts the shaking.
    p->m_bShake = true;
    p->SetItemCount(2);
    // Back from the call at once, still shaking: the event loop runs the steps.
    EXPECT_TRUE(p->IsShaking());
    // A displacement has to be seen before the end is awaited; otherwise a shake that never moved
    // the window would also pass.
    EXPECT_TRUE(testsupport::waitUntil([&] { return p->geometry() != home; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !p->IsShaking(); }));
    // The steps must add up to nothing, or the pop-up would drift out of its slot a little with
    // every shake.
    EXPECT_EQ(p->geometry(), home);
    if (realDisplay) {
        EXPECT_EQ(QApplication::activeWindow(), &editor);
    }
}

// --- the floating status window ------------------------------------------------------------

class FloatingWindow : public FloatWnd {
protected:
    void SetUp() override {
        FloatWnd::SetUp();
        // Style 2 would change the texts without showing or flashing anything, so these tests
        // start from style 1.
        app->m_setup.m_reminderStyle = 1;
    }
    // Time moves just when a test advances it, so flashing can be checked to the millisecond
    // without waiting.
    platform::ManualClock clock;
};

// Either button's count, through its own setter, timer and button.
struct CountRow {
    const char* name;
    // Pointers to members let one test body drive both counts; the setter, the button and the
    // timer in a row must belong together.
    void (CFloatWnd::*set)(int);
    CMenuBtn CFloatWnd::*button;
    int timer;
    // Checked to stay idle, which shows that one count does not start the other's flashing.
    int otherTimer;
};
const CountRow kCountRows[] = {
    {"reminders", &CFloatWnd::SetReminderCount, &CFloatWnd::m_btnReminder, 20001, 20002},
    {"messages", &CFloatWnd::SetMessageCount, &CFloatWnd::m_btnMessage, 20002, 20001},
};

TEST_F(FloatingWindow, ACountShowsItAndFlashesItsButtonEverySecondUntilBothAreZero) {
    for (const CountRow& r : kCountRows) {
        SCOPED_TRACE(r.name);
        // A new window for each row, so both counts start at zero and nothing is left flashing
        // from the row before.
        CFloatWnd w(app->FloatContext());
        CMenuBtn& button = w.*r.button;
        EXPECT_FALSE(w.isVisible());
        (w.*r.set)(1);
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.m_bVisible);
        // A running timer reports its interval in milliseconds and a stopped one reports -1.
        EXPECT_EQ(w.FlashInterval(r.timer), 1000);
        EXPECT_EQ(w.FlashInterval(r.otherTimer), -1);
        EXPECT_FALSE(button.IsFlashOn());
        // The change comes exactly at the full second: off at 0 and 999, on at 1000, off at 2000
        // and on at 3000.
        clock.Advance(999);
        EXPECT_FALSE(button.IsFlashOn());
        clock.Advance(1);
        EXPECT_TRUE(button.IsFlashOn());
        clock.Advance(1000);
        EXPECT_FALSE(button.IsFlashOn());
        // Leaves the button in its lit phase on purpose, so that setting the count to 0 has to put
        // the light out and not merely stop the timer.
        clock.Advance(1000);
        EXPECT_TRUE(button.IsFlashOn());

        // The other count keeps it on screen; its own 0 stops the flashing with the caption plain.
        const auto other =
            r.set == &CFloatWnd::SetReminderCount ? &CFloatWnd::SetMessageCount : &CFloatWnd::SetReminderCount;
        (w.*other)(2);
        (w.*r.set)(0);
        EXPECT_EQ(w.FlashInterval(r.timer), -1);
        EXPECT_FALSE(button.IsFlashOn());
        EXPECT_EQ(button.CaptionColour(), 0x000000u);
        // The other count is still 2, so the window may not hide yet.
        EXPECT_TRUE(w.isVisible());
        (w.*other)(0);
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.m_bVisible);
        EXPECT_EQ(w.FlashInterval(r.otherTimer), -1);
    }
}

TEST_F(FloatingWindow, CaptionsCarryTheCountsFromTheLanguageFile) {
    // Has to come before the window, whose constructor already fills in the title and captions.
    const ChineseTexts texts;
    CFloatWnd w(app->FloatContext());
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("消息提醒"));
    EXPECT_EQ(w.m_btnReminder.text(), QString::fromUtf8("暂无新的通知"));
    EXPECT_EQ(w.m_btnMessage.text(), QString::fromUtf8("您有0条新消息"));
    w.SetReminderCount(5);
    // The reminder caption tells just whether there is anything, so 5 does not appear in it; the
    // message caption below carries its number.
    EXPECT_EQ(w.m_btnReminder.text(), QString::fromUtf8("您有新的通知"));
    w.SetMessageCount(37);
    EXPECT_EQ(w.m_btnMessage.text(), QString::fromUtf8("您有37条新消息"));
    w.SetReminderCount(0);
    EXPECT_EQ(w.m_btnReminder.text(), QString::fromUtf8("暂无新的通知"));
    // Both files hold the four texts, the message text with its one number.
    for (const char* name : {"Multi_eng.ini", "Multi_chs.ini"}) {
        SCOPED_TRACE(name);
        QStringList lines;
        ASSERT_GT(CQNUtility::LoadIniLines(kRepositoryRoot + "/client/res/Language/" + name, lines), 0);
        for (const char* key : {"FLOAT_MESSAGE1", "FLOAT_MESSAGE2", "FLOAT_MESSAGE4"})
            EXPECT_FALSE(CQNUtility::FindIniValue(lines, "String", key, QString()).trimmed().isEmpty()) << key;
        // The count is put in the place of %d. Without it the number would be lost, and a second
        // one would have no value to take.
        EXPECT_EQ(CQNUtility::FindIniValue(lines, "String", "FLOAT_MESSAGE3", QString()).count(QLatin1String("%d")), 1);
    }
}

TEST_F(FloatingWindow, DisplayModeTwoChangesTheTextsOnly) {
    const ChineseTexts texts;
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore);
        CFloatWnd w(app->FloatContext());
        if (shownBefore)
            w.SetReminderCount(1);
        app->m_setup.m_reminderStyle = 2;
        // True in the round where the reminder count was set under style 1; that timer must then
        // go on as it was.
        const bool flashing = w.FlashInterval(20001) > 0;
        w.SetMessageCount(3);
        // Under style 1 the 0 would stop the reminder timer and the 4 would show the window and
        // start it. Here both change just the count and the caption.
        w.SetReminderCount(shownBefore ? 0 : 4);
        EXPECT_EQ(w.GetMessageCount(), 3);
        EXPECT_EQ(w.GetReminderCount(), shownBefore ? 0 : 4);
        EXPECT_EQ(w.m_btnMessage.text(), QString::fromUtf8("您有3条新消息"));
        EXPECT_EQ(w.m_btnReminder.text(), QString::fromUtf8(shownBefore ? "暂无新的通知" : "您有新的通知"));
        EXPECT_EQ(w.FlashInterval(20002), -1);
        EXPECT_EQ(w.FlashInterval(20001) > 0, flashing) << "no timer started or stopped";
        EXPECT_EQ(w.isVisible(), shownBefore);
        // Both rounds share one application, and the next one needs style 1 for its first count to
        // show the window.
        app->m_setup.m_reminderStyle = 1;
    }
}

TEST_F(FloatingWindow, EachButtonPostsItsEventToTheMainWindow) {
    CFloatWnd w(app->FloatContext());
    w.SetReminderCount(1);
    w.SetMessageCount(1);
    const struct {
        CMenuBtn CFloatWnd::*button;
        uintptr_t code;
    } rows[] = {{&CFloatWnd::m_btnReminder, 20016}, {&CFloatWnd::m_btnMessage, 20017}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        posted().clear();
        // The button is reached through its member pointer, and (60, 20) lies well inside its 187
        // x 41 area.
        QTest::mouseClick(&(w.*r.button), Qt::LeftButton, {}, QPoint(60, 20));
        ASSERT_TRUE(testsupport::waitUntil([&] { return posted().size() == 1; }));
        EXPECT_EQ(posted()[0].code, r.code);
        EXPECT_EQ(posted()[0].lParam, 0);
    }
    // Without a main window a click posts nothing and does no harm.
    app->SetMainWindow(nullptr);
    posted().clear();
    QTest::mouseClick(&w.m_btnMessage, Qt::LeftButton, {}, QPoint(60, 20));
    // Gives a posted message the chance to arrive, so that the empty list really means that none
    // was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted().isEmpty());
}

TEST(FloatingWindowPlace, TheSavedCornerIsKeptOnTheScreenWhole) {
    // The corner may lie from 0 to 1920 - 189 = 1731 across and from 0 to 1080 - 128 = 952 down.
    // Each axis is limited separately: (1732, -1) becomes (1731, 0), while (1731, 952) is the last
    // corner left as it is.
    const QSize window(189, 128), screen(1920, 1080);
    const struct {
        QPoint saved, expected;
    } rows[] = {
        {{-5, 20000}, {0, 952}},    {{0, 0}, {0, 0}},        {{300, 400}, {300, 400}},
        {{1731, 952}, {1731, 952}}, {{1732, -1}, {1731, 0}}, {{5000, 953}, {1731, 952}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(r.saved.x()).arg(r.saved.y()).toStdString());
        EXPECT_EQ(CFloatWnd::PlaceOnScreen(r.saved, window, screen), r.expected);
    }
}

TEST_F(FloatingWindow, OpensAtTheSavedPlaceAsAToolWindowThatTakesNoFocus) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The place is read when the window is constructed, so it has to be set first. This one is out
    // of range on both axes and ends up in the bottom left corner.
    app->m_setup.m_floatPos = {-5, 20000};
    CFloatWnd w(app->FloatContext());
    EXPECT_EQ(w.size(), QSize(189, 128));
    EXPECT_EQ(w.pos(), QPoint(0, screen.height() - 128));
    app->m_setup.m_floatPos = {40, 30};
    CFloatWnd placed(app->FloatContext());
    EXPECT_EQ(placed.pos(), QPoint(40, 30));

    EXPECT_TRUE(w.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    // The list type is spelled out because the three pointers have different types, from which the
    // compiler could not deduce one.
    for (const QWidget* c : std::initializer_list<const QWidget*>{&w, &w.m_btnReminder, &w.m_btnMessage})
        EXPECT_EQ(c->focusPolicy(), Qt::NoFocus);
    // The buttons leave a border of one pixel at each side and a gap of one between them: the
    // first covers rows 38 to 78 and the second starts at 80.
    EXPECT_EQ(w.m_btnReminder.geometry(), QRect(1, 38, 187, 41));
    EXPECT_EQ(w.m_btnMessage.geometry(), QRect(1, 80, 187, 41));
    EXPECT_EQ(w.m_btnReminder.ImageId(0), 550);
    EXPECT_EQ(w.m_btnReminder.ImageId(3), 528);
    EXPECT_EQ(w.m_btnMessage.ImageId(0), 449);
    EXPECT_EQ(w.m_btnMessage.ImageId(3), 528);
}

// Where the platform cannot move the window itself (here: offscreen), the body still drags it.
TEST_F(FloatingWindow, ItsBodyDragsIt) {
    app->m_setup.m_floatPos = {100, 100};
    CFloatWnd w(app->FloatContext());
    w.SetMessageCount(1);
    ASSERT_TRUE(w.isVisible());
    const QPoint start = w.pos();
    // The point (50, 10) is above the buttons, which start at y 38, so the window itself gets the
    // press.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(50, 10));
    const QPoint to = w.mapToGlobal(QPoint(80, 30));
    // In a move event the held button is given in the set of pressed buttons, while the button
    // that changed is none. The pointer goes from (50, 10) to (80, 30), which moves the window by
    // (30, 20).
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 30), QPointF(to), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&w, &move);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(80, 30));
    EXPECT_EQ(w.pos(), start + QPoint(30, 20));
    // After the release a move leaves it where it is.
    QMouseEvent after(QEvent::MouseMove, QPointF(10, 10), QPointF(w.mapToGlobal(QPoint(10, 10))), Qt::NoButton,
                      Qt::NoButton, {});
    // The position was mapped again after the drag, and no button is held, so a drag that had not
    // ended at the release would show here.
    QCoreApplication::sendEvent(&w, &after);
    EXPECT_EQ(w.pos(), start + QPoint(30, 20));
}

TEST_F(FloatingWindow, DrawsBitmap284InsideTheBorderWithTheGreyLineBelow) {
    QImage back;
    CCustChildDialog::LoadBitmap(back, 284);
    ASSERT_EQ(back.size(), QSize(187, 125));
    CFloatWnd w(app->FloatContext());
    EXPECT_EQ(w.m_sizeBack, QSize(187, 125));
    const QImage shot = w.grab().toImage();
    // The title band lies above the buttons: every pixel of it is the bitmap's, moved by (1, 1).
    int differing = 0;
    // Bitmap rows 0 to 36 fall on window rows 1 to 37, and the first button starts at row 38, so
    // nothing covers them.
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 187; ++x)
            differing += shot.pixel(x + 1, y + 1) != back.pixel(x, y);
    EXPECT_EQ(differing, 0);
    // The bitmap fills rows 1 to 125 and the grey line takes row 126, from column 1 to 187.
    // Columns 0 and 188 belong to the border and must have another colour.
    for (int x = 1; x <= 187; ++x)
        ASSERT_EQ(shot.pixel(x, 126), qRgb(229, 229, 229)) << x;
    EXPECT_NE(shot.pixel(0, 126), qRgb(229, 229, 229));
    EXPECT_NE(shot.pixel(188, 126), qRgb(229, 229, 229));
}

// --- its buttons --------------------------------------------------------------------------

// The smallest rectangle holding every pixel that is not fully transparent.
QRect paintedArea(const QImage& image) {
    // Starts as a null rectangle, which the union replaces with the first painted pixel. An image
    // with nothing painted gives a null rectangle back.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                area |= QRect(x, y, 1, 1);
    return area;
}

TEST(MenuBtn, PaintsTheFrameOnlyWhileHoveredAndPlacesThePictureByHeight) {
    platform::ManualClock clock; // nothing the hover sets runs on its own
    // 528 fills its whole 26 x 26 square.
    ASSERT_EQ(paintedArea(skinPng(528)), QRect(0, 0, 26, 26));
    // A picture lower than the button sits at x 2, centred downwards: (41 - 26) / 2 gives 7 and
    // (30 - 26) / 2 gives 2. From height 26 down it is not taller any more, so the picture is
    // stretched to the full 150 pixels.
    const struct {
        int height;
        bool hover;
        QRect picture;
    } rows[] = {
        {41, false, {2, 7, 26, 26}},  // taller than the picture: natural size, centred
        {30, false, {2, 2, 26, 26}},  //
        {26, false, {0, 0, 150, 26}}, // as high as the picture: stretched over the button
        {20, false, {0, 0, 150, 20}}, //
        {41, true, {0, 0, 150, 41}},  // hovered: the frame over the whole button
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(r.height).arg(r.hover).toStdString());
        QWidget parent;
        CMenuBtn b(&parent);
        b.setGeometry(0, 0, 150, r.height);
        b.SetPngImages(528, 528, 528, -1);
        b.SetStateBackground(1);
        if (r.hover) {
            // Hovering is brought about by a real move event; State() then has to be 1 before the
            // painting says anything about the frame.
            QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, {});
            QCoreApplication::sendEvent(&b, &move);
            ASSERT_EQ(b.State(), 1);
        }
        QImage face(b.size(), QImage::Format_ARGB32_Premultiplied);
        face.fill(Qt::transparent);
        // Empty flags leave out the window background that render() draws by default. With it the
        // whole image would be opaque and the painted area would always be the full button.
        b.render(&face, QPoint(), QRegion(), QWidget::RenderFlags());
        EXPECT_EQ(paintedArea(face), r.picture);
        const QRgb border = qRgb(72, 144, 200);
        // Two opposite corners show that the border encloses the whole button, and (100, 2) just
        // inside shows the fill. A stretched picture without hovering must give neither colour.
        EXPECT_EQ(face.pixel(0, 0) == border, r.hover);
        EXPECT_EQ(face.pixel(149, r.height - 1) == border, r.hover);
        EXPECT_EQ(face.pixel(100, 2) == qRgb(200, 224, 240), r.hover);
    }
}

TEST(MenuBtn, TheCaptionFollowsThePictureAndIsGreyWhenDisabled) {
    // With a picture the caption starts at 31, and without one it moves left to 5. A text-only
    // button reports -1 even though it has a picture id.
    const struct {
        int textOnly;
        int normalId;
        int left;
    } rows[] = {{0, 550, 31}, {0, -1, 5}, {1, 550, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.normalId);
        CMenuBtn b;
        b.SetPngImages(r.normalId, -1, -1, -1);
        b.SetTextOnly(r.textOnly);
        EXPECT_EQ(b.CaptionLeft(), r.left);
    }
    CMenuBtn b;
    b.setText(QStringLiteral("3"));
    EXPECT_EQ(b.CaptionColour(), 0x000000u);
    b.SetFlash(true);
    EXPECT_EQ(b.CaptionColour(), CMenuBtn::kFlashText);
    // The flash is still on here, so the grey shows that being disabled takes precedence over the
    // flash colour.
    b.setEnabled(false);
    EXPECT_EQ(b.State(), 3);
    EXPECT_EQ(b.CaptionColour(), 0x808080u);
}

} // namespace
