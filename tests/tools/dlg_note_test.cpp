// The desktop note: what closing, saving, the save answers and a reload do in each state, the
// colour picker and the zoom menu, the parts of the window that move and size it, its layout,
// and its pictures (with VANTREL_SCREENSHOTS set, a note of each colour with its picker and zoom
// menu is saved there).

#include "core/app_messages.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "support/eval_js.h"
#include "support/screenshot.h"
#include "support/temp_program_folder.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "tools/dlg_note.h"
#include "tools/dlg_note_color.h"
#include "tools/note_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// Box texts are looked up by key, so a test compares with whatever wording the language table
// holds and not with a fixed text.
QString lang(const char* key) {
    return CQNUtility::GetLangString(QString::fromLatin1(key), QStringLiteral("Not found"));
}

// What a note asked of the program.
struct Outside : platform::MessageObject {
    // One entry for each call that reached the panel, function name first, for example
    // {"update_note", "5", "y", "3", "2"}. A call made while panel is false leaves no entry.
    QList<QStringList> calls;
    QStringList gets;
    // The suffix " [yes/no]" marks a question, so a test can tell one from a plain message with
    // the same text.
    QStringList boxes;
    QList<int> events;
    // Both switches are read when the note calls, not when the services are built, so a test may
    // change them while the note is open.
    bool panel = true;
    bool yes = false;
    // Returning 0 means the request failed, and the body stays as it was. The reload test puts its
    // own function here, where 1 means an answer came.
    std::function<int(const QString&, QString&)> get = [](const QString&, QString&) { return 0; };

    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == WM_APP_EVENT)
            events << int(m.wParam);
        return 0;
    }
    // The functions keep a pointer to this object, so it must stay in place and outlive the note
    // that uses them. The fixed server address makes the recorded URLs predictable.
    NoteServices services() {
        NoteServices s =
            NoteServices::Standard(OaServerSource::Fixed(QStringLiteral("http://oa.test")), testsupport::ViewServer());
        s.httpGet = [this](const QString& url, QString& body) {
            gets << url;
            return get(url, body);
        };
        s.hasPage = [this] { return panel; };
        // True only means the call was handed over. Whether the save worked comes later as
        // WM_NOTE_SAVED, which the tests post themselves.
        s.callPage = [this](const QStringList& args) {
            if (!panel)
                return false;
            calls << args;
            return true;
        };
        s.ask = [this](const QString& text, const QString&, bool yesNo) {
            boxes << text + (yesNo ? QStringLiteral(" [yes/no]") : QString());
            return yes;
        };
        // The note's events go to this object, where onMessage records them.
        s.mainWindow = [this] { return this; };
        return s;
    }
};

// The order of the members matters: they are destroyed from last to first, so the note goes while
// the services in outside and the program folder still exist.
struct NoteBench {
    testsupport::TempProgramFolder folder;
    Outside outside;
    std::unique_ptr<CDlgNote> note;

    // A note of the session's making: a record, then its content shown, at 400, 200, 262 x 295.
    explicit NoteBench(int id = 0, const QString& content = {}, int colour = 1) {
        note = std::make_unique<CDlgNote>(outside.services());
        note->m_noteId = id;
        // An id of 0 stands for a note that is not stored yet. Such a note is saved with add_note,
        // one with an id with update_note.
        note->m_newFlag = id == 0 ? 1 : 0;
        // The scale is a position in the zoom menu, counted from 0: 2 is 100%, as 1 is 75% at the
        // end of the zoom test.
        note->m_scale = 2;
        note->m_color = colour;
        note->m_content = content;
        note->setGeometry(400, 200, 262, 295);
        note->ShowContent();
        note->show();
    }
    // The page loads on its own time, so a test must wait here before it types or sets text. The
    // style comes first, then the text box has to hold the record's content. That is compared
    // after ValueFromContent, because stored content may carry escapes such as &lt; that the box
    // shows as plain characters.
    bool ready() {
        return waitUntil([&] { return note->View()->HasStyle(); }, 30000) &&
               waitUntil([&] { return value() == CNoteView::ValueFromContent(note->m_content); }, 20000);
    }
    QString value() {
        return testsupport::evalJs(note->View()->WebView(), QStringLiteral("document.getElementById('TEXT').value"))
            .toString();
    }
    // The text is quoted by way of a JSON array: ["a"] loses its first and last character and
    // leaves "a" with quotes, line breaks and backslashes escaped for the script. No key event
    // arises, so the note does not count as edited afterwards.
    void setValue(const QString& text) {
        testsupport::evalJs(note->View()->WebView(),
                            QStringLiteral("document.getElementById('TEXT').value = %1; 1")
                                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
                                         .mid(1)
                                         .chopped(1)));
    }
    // A real key press in the text box: the page reports the first one.
    void typeKey(Qt::Key key = Qt::Key_End) {
        // A web view passes its keyboard input to an inner widget, its focus proxy. The key has to
        // be sent there, and to the view itself only when there is no proxy.
        QWebEngineView* view = note->View()->WebView();
        view->setFocus();
        QWidget* proxy = view->focusProxy() ? view->focusProxy() : view;
        QTest::keyClick(proxy, key);
    }
    // The command is posted, not sent, so it has no effect until the event loop runs. That is why
    // each use is followed by a wait.
    void command(int id) { platform::postMessage(note.get(), platform::WM_COMMAND, uintptr_t(id), 0); }
    // Used before checking that nothing happened, and after a resize: several rounds, because
    // handling one posted message may post another.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

TEST(DlgNote, ClosingAndSavingInEachState) {
    // Untouched: a text that differs (set by script, no key pressed) closes without a question.
    {
        NoteBench b(5, QStringLiteral("kept"));
        ASSERT_TRUE(b.ready());
        b.setValue(QStringLiteral("changed without a key"));
        b.command(CDlgNote::IDC_CLOSE);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.events.isEmpty(); }));
        EXPECT_EQ(b.outside.events, QList<int>{int(NOTIFY_NOTE_CLOSED)});
        // A question would come before the close event, so by now it would have been recorded.
        EXPECT_TRUE(b.outside.boxes.isEmpty());
    }
    // Edited, then No: closes at once without saving.
    {
        NoteBench b(5, QStringLiteral("kept"));
        ASSERT_TRUE(b.ready());
        b.typeKey(Qt::Key_A);
        ASSERT_TRUE(waitUntil([&] { return b.note->IsEdited(); }));
        b.command(CDlgNote::IDC_CLOSE);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.events.isEmpty(); }));
        EXPECT_EQ(b.outside.boxes, QStringList{lang("NOTE_CLOSE_TEXT1") + " [yes/no]"});
        EXPECT_TRUE(b.outside.calls.isEmpty());
    }
    // Edited, then Yes: saved, and closed only when the page confirms.
    {
        NoteBench b;
        ASSERT_TRUE(b.ready());
        b.outside.yes = true;
        b.typeKey(Qt::Key_A);
        // Both conditions are needed: the report of the key and the new text in the box need not
        // arrive together, and the save below must find "a".
        ASSERT_TRUE(waitUntil([&] { return b.note->IsEdited() && b.value() == QLatin1String("a"); }));
        b.command(CDlgNote::IDC_CLOSE);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.calls.isEmpty(); }));
        // After the name and the key come the text, the colour (1 from the bench) and the show
        // flag (0).
        const QStringList add = b.outside.calls.first();
        ASSERT_EQ(add.size(), 5);
        EXPECT_EQ(add[0], "add_note");
        // The key: the time as digits, then five random digits.
        EXPECT_TRUE(QRegularExpression("^\\d+$").match(add[1]).hasMatch()) << add[1].toStdString();
        EXPECT_EQ(add[1].size(), CQNUtility::GetTimeStampDigits().size() + 5);
        EXPECT_EQ(add.mid(2), (QStringList{"a", "1", "0"}));
        EXPECT_EQ(b.note->m_key, add[1]);
        // Gives a note that closed too early, before its answer, time to show it.
        b.settle();
        EXPECT_TRUE(b.outside.events.isEmpty());
        b.note->m_noteId = 77; // the session names the note before it tells it
        // The answer carries the note's id in wParam, where 0 would mean refused, and 1 in lParam
        // for a first save.
        platform::postMessage(b.note.get(), WM_NOTE_SAVED, 77, 1);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.events.isEmpty(); }));
        EXPECT_EQ(b.outside.events, QList<int>{int(NOTIFY_NOTE_CLOSED)});
        // A confirmed first save turns the note into a stored one, so a further save would be an
        // update.
        EXPECT_EQ(b.note->m_newFlag, 0);
        EXPECT_FALSE(b.note->IsEdited());
    }
    // Empty: refused with a box, nothing sent.
    {
        NoteBench b(5, QStringLiteral("x"));
        ASSERT_TRUE(b.ready());
        // No key was pressed: the Save command acts on the text in the box whether or not the note
        // counts as edited.
        b.setValue(QString());
        b.command(CDlgNote::IDC_SAVE);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.boxes.isEmpty(); }));
        EXPECT_EQ(b.outside.boxes, QStringList{lang("NOTE_CLOSE_TEXT3")});
        EXPECT_TRUE(b.outside.calls.isEmpty());
    }
    // A stored note updates, with its id, colour and show flag; a second save waits for its answer.
    {
        NoteBench b(5, QStringLiteral("x"), 3);
        ASSERT_TRUE(b.ready());
        // A value other than the 0 seen in the new note's call shows that the flag is passed on
        // from the record.
        b.note->m_showFlag = 2;
        b.setValue(QStringLiteral("y"));
        b.command(CDlgNote::IDC_SAVE);
        ASSERT_TRUE(waitUntil([&] { return b.note->AwaitsSaveAnswer(); }));
        EXPECT_EQ(b.outside.calls, (QList<QStringList>{{"update_note", "5", "y", "3", "2"}}));
        // The record already holds the new text while the answer is outstanding. After a failed
        // save it must hold the old one, which the next test checks.
        EXPECT_EQ(b.note->m_content, "y");
        // The New command gets through to the main window even while the save is unanswered.
        b.command(CDlgNote::IDC_NEW);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.events.isEmpty(); }));
        EXPECT_EQ(b.outside.events, QList<int>{int(NOTIFY_NEW_NOTE)});
    }
}

TEST(DlgNote, FailedOrUnansweredSavesKeepTheNoteOpenEditedAndNew) {
    const struct {
        const char* name;
        int id;           // 0: a new note
        uintptr_t result; // the answer's wParam; -1: none comes
        bool panel;
    } cases[] = {
        {"update refused", 5, 0, true},
        {"first save refused", 0, 0, true},
        {"no answer", 5, uintptr_t(-1), true},
        {"no main panel", 0, uintptr_t(-1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteBench b(c.id, QStringLiteral("before"));
        ASSERT_TRUE(b.ready());
        // Shortens the time the note waits for an answer, so that the case without one fails after
        // 0.3 seconds, well inside the 10 seconds allowed below.
        b.note->m_saveAnswerMs = 300;
        b.outside.panel = c.panel;
        b.outside.yes = true;
        b.typeKey(Qt::Key_A);
        // Where the "a" lands depends on the caret, so the test accepts any change and keeps the
        // result to compare at the end.
        ASSERT_TRUE(waitUntil([&] { return b.note->IsEdited() && b.value() != QLatin1String("before"); }));
        const QString typed = b.value();
        b.command(CDlgNote::IDC_CLOSE); // Yes: save, then close
        // Without a panel callPage returns false and there is no answer to wait for; the failure
        // box follows by itself. With one, the answer may be posted only once the note is waiting
        // for it.
        if (c.panel) {
            ASSERT_TRUE(waitUntil([&] { return b.note->AwaitsSaveAnswer(); }));
            if (c.result != uintptr_t(-1))
                platform::postMessage(b.note.get(), WM_NOTE_SAVED, c.result, c.id == 0 ? 1 : 0);
        }
        // The first box is the question on closing, the second the report of the failure.
        ASSERT_TRUE(waitUntil([&] { return b.outside.boxes.size() == 2; }, 10000))
            << b.outside.boxes.join("|").toStdString();
        EXPECT_EQ(b.outside.boxes[1], lang("NOTE_SAVE_FAILED"));
        b.settle();
        EXPECT_TRUE(b.outside.events.isEmpty()) << "the note stays open";
        EXPECT_TRUE(b.note->IsEdited());
        EXPECT_EQ(b.note->m_newFlag, c.id == 0 ? 1 : 0);
        EXPECT_EQ(b.note->m_content, "before");
        // The wish to close must end with the failed save. If it stayed set, a later plain save
        // could close the note.
        EXPECT_FALSE(b.note->ClosesAfterSave());
        // Closing again still asks: the text is not saved.
        b.outside.yes = false;
        b.command(CDlgNote::IDC_CLOSE);
        ASSERT_TRUE(waitUntil([&] { return !b.outside.events.isEmpty(); }));
        // Question, failure, question again.
        EXPECT_EQ(b.outside.boxes.size(), 3);
        EXPECT_EQ(b.value(), typed);
    }
}

TEST(DlgNote, ReloadAnswersOfTheNoteService) {
    const struct {
        const char* name;
        int status; // 0: the request failed
        const char* body;
        const char* content; // after; nullptr: unchanged
        int colour;
        int flag;
    } cases[] = {
        {"object", 1, R"({"code":"1","data":{"CONTENT":"new &lt;b&gt;","COLOR":"3","SHOW_FLAG":"1"}})", "new &lt;b&gt;",
         3, 1},
        {"array: its first note", 1,
         R"({"code":"1","data":[{"CONTENT":"one","COLOR":"4","SHOW_FLAG":"0"},{"CONTENT":"two","COLOR":"0","SHOW_FLAG":"0"}]})",
         "one", 4, 0},
        {"empty array", 1, R"({"code":"1","data":[]})", nullptr, 2, 2},
        {"code 0", 1, R"({"code":"0","data":{"CONTENT":"no","COLOR":"3","SHOW_FLAG":"1"}})", nullptr, 2, 2},
        {"numbers for strings", 1, R"({"code":1,"data":{"CONTENT":"num","COLOR":0,"SHOW_FLAG":1}})", "num", 0, 1},
        {"bad JSON", 1, R"({"code":"1","data":{"CONTENT":"bro)", nullptr, 2, 2},
        {"colour outside 0..4 keeps the note's", 1,
         R"({"code":"1","data":{"CONTENT":"c","COLOR":"7","SHOW_FLAG":"0"}})", "c", 2, 0},
        {"request failed", 0, "", nullptr, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteBench b(5, QStringLiteral("old"), 2);
        // Colour 2 and flag 2 appear in none of the answers, so a value taken over can be told
        // from one left alone.
        b.note->m_showFlag = 2;
        // Set before ready() runs the event loop, so no request can meet the default function,
        // which fails.
        b.outside.get = [&](const QString&, QString& body) {
            body = QString::fromUtf8(c.body);
            return c.status;
        };
        ASSERT_TRUE(b.ready());
        // Shift counts as a key press but leaves the text alone, so the content checked below can
        // come only from the record or the answer.
        b.typeKey(Qt::Key_Shift);
        ASSERT_TRUE(waitUntil([&] { return b.note->IsEdited(); }));
        // Exactly one request has gone out by the time the note counts as edited.
        EXPECT_EQ(b.outside.gets,
                  QStringList{"http://oa.test/general/ipanel/note/action.php?action=get_one&note_id=5"});
        EXPECT_EQ(b.note->m_content, c.content ? QString::fromUtf8(c.content) : QStringLiteral("old"));
        EXPECT_EQ(b.note->m_color, c.colour);
        EXPECT_EQ(b.note->m_showFlag, c.flag);
        // This pixel lies in the window's border, which is painted in the first colour of the
        // pair. It shows that the new colour reached the screen and not just the record.
        EXPECT_EQ(b.note->grab().toImage().pixel(3, 3), CDlgNote::ColourPair(c.colour)[0].rgb());
    }
    // A new note asks nothing.
    NoteBench fresh;
    ASSERT_TRUE(fresh.ready());
    fresh.typeKey(Qt::Key_Shift);
    ASSERT_TRUE(waitUntil([&] { return fresh.note->IsEdited(); }));
    EXPECT_TRUE(fresh.outside.gets.isEmpty());
}

TEST(DlgNote, ColourPickerButtonsSetTheirColourAndOnlyStoredNotesTellTheServer) {
    for (const int id : {0, 5}) {
        SCOPED_TRACE(id);
        NoteBench b(id, QStringLiteral("x"), 1);
        ASSERT_TRUE(b.ready());
        b.command(CDlgNote::IDC_COLOUR);
        // The picker may not exist before it is first opened, hence the test for null.
        ASSERT_TRUE(waitUntil([&] { return b.note->ColourPicker() && b.note->ColourPicker()->isVisible(); }));
        CDlgNoteColor* picker = b.note->ColourPicker();
        const QRect client(b.note->mapToGlobal(QPoint(0, 0)), b.note->size());
        // QRect::right() is the last pixel inside, so 1 is added to get the edge. With the note at
        // 400, 200 and 262 wide, the picker starts at 662 - 76 = 586 across and 230 down. Its
        // height of 133 is five rows: the last ends at 2 + 104 + 25 = 131, plus a border of 2.
        EXPECT_EQ(picker->geometry(), QRect(client.right() + 1 - 76, client.top() + 30, 60, 133));
        EXPECT_EQ(picker->grab().toImage().pixel(1, 1), QColor(72, 116, 151).rgb());
        // The rows from top to bottom do not follow the colour numbers: the first sets 3, the last
        // 4.
        const int expected[5] = {3, 2, 1, 0, 4};
        for (int row = 0; row < 5; ++row) {
            // Choosing a colour hides the picker, so it has to be opened for each row.
            b.command(CDlgNote::IDC_COLOUR);
            ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); }));
            QWidget* button = platform::DlgItem(picker, CDlgNoteColor::IDC_FIRST + row);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->geometry(), QRect(2, 2 + 26 * row, 56, 25));
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return !picker->isVisible() && b.note->m_color == expected[row]; }));
            // The text area takes the second colour of the pair.
            const QString back = CQNUtility::ColorToHex(CDlgNote::ColourPair(expected[row])[1].rgb() & 0xFFFFFF);
            ASSERT_TRUE(waitUntil([&] {
                return b.note->View()->BackColor() == CDlgNote::ColourPair(expected[row])[1].name();
            })) << back.toStdString();
            // The view knowing the colour is not enough: the page has to apply it too. The browser
            // gives a computed colour as "rgb(r, g, b)", so the expected text is built in that
            // form.
            ASSERT_TRUE(waitUntil([&] {
                return testsupport::evalJs(b.note->View()->WebView(),
                                           "getComputedStyle(document.getElementById('TEXT')).backgroundColor")
                           .toString() == QStringLiteral("rgb(%1, %2, %3)")
                                              .arg(CDlgNote::ColourPair(expected[row])[1].red())
                                              .arg(CDlgNote::ColourPair(expected[row])[1].green())
                                              .arg(CDlgNote::ColourPair(expected[row])[1].blue());
            }));
            EXPECT_EQ(b.note->grab().toImage().pixel(3, 3), CDlgNote::ColourPair(expected[row])[0].rgb());
        }
        if (id == 0) {
            EXPECT_TRUE(b.outside.gets.isEmpty());
            EXPECT_TRUE(b.outside.calls.isEmpty());
        } else {
            // One request for each of the five rows; the last row sets colour 4. The panel is told
            // as well, so that it can follow the change.
            ASSERT_EQ(b.outside.gets.size(), 5);
            EXPECT_EQ(b.outside.gets.last(), "http://oa.test/general/ipanel/note/"
                                             "action.php?app=vantrel&action=set_color_by_id&note_id=5&color=4");
            EXPECT_EQ(b.outside.calls.last(), (QStringList{"update_note_color", "5", "4"}));
        }
    }
}

TEST(DlgNote, ZoomCommandsAndMenu) {
    NoteBench b(5, QStringLiteral("x"));
    ASSERT_TRUE(b.ready());
    // The ids rise in menu order: 32857 is 75%, 32859 is 125%, 32861 is 200%. The ids just outside
    // that run, 32855 and 32862, come out as 100%.
    const struct {
        int command;
        const char* text;
    } cases[] = {{32856, "50%"}, {32857, "75%"}, {32859, "125%"}, {32861, "200%"}, {32862, "100%"}, {32855, "100%"}};
    auto* zoomButton = static_cast<QAbstractButton*>(platform::DlgItem(b.note.get(), CDlgNote::IDC_ZOOM));
    ASSERT_TRUE(zoomButton);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        b.note->SetZoom(c.command);
        EXPECT_EQ(zoomButton->text(), c.text);
        ASSERT_TRUE(waitUntil([&] {
            return testsupport::evalJs(b.note->View()->WebView(), "document.getElementById('TEXT').style.zoom")
                       .toString() == QString::fromLatin1(c.text);
        }));
    }
    // A step other than 100%, so that the check mark in the menu has to follow the current zoom.
    b.note->SetZoom(32860);
    QTest::mouseClick(zoomButton, Qt::LeftButton);
    QMenu* menu = b.note->ZoomMenu();
    ASSERT_TRUE(menu && waitUntil([&] { return menu->isVisible(); }));
    QStringList items;
    for (QAction* a : menu->actions())
        items << a->text() + (a->isChecked() ? "*" : "");
    EXPECT_EQ(items, (QStringList{"50%", "75%", "100%", "125%", "150%*", "200%"}));
    // The button is 10 pixels high, so the menu opens 5 pixels below its lower edge.
    EXPECT_EQ(menu->pos(), zoomButton->mapToGlobal(QPoint(0, 15)));
    // Triggering the action from code does not close the menu as a click would, so it is closed by
    // hand.
    menu->actions().at(1)->trigger();
    menu->close();
    EXPECT_EQ(b.note->m_scale, 1);
    EXPECT_EQ(zoomButton->text(), "75%");
}

TEST(DlgNote, BordersSizeTheNoteAndTheRestMovesIt) {
    const QSize size(262, 295);
    // For 262 x 295 the top and left bands cover pixels 0 to 6, the right band starts at 256 and
    // the bottom band at 289. The corner grip starts at 243, 276, 19 pixels from each edge, and
    // wins over the right and bottom bands. Top wins over left at 3, 3, and left over bottom at 6,
    // 294. All the rest moves the note.
    const struct {
        QPoint at;
        int hit;
        int command;
    } cases[] = {
        {{100, 0}, notehit::HTTOP, 0xF003},
        {{100, 6}, notehit::HTTOP, 0xF003},
        {{0, 100}, notehit::HTLEFT, 0xF001},
        {{6, 294}, notehit::HTLEFT, 0xF001},
        {{3, 3}, notehit::HTTOP, 0xF003},
        {{243, 276}, notehit::HTBOTTOMRIGHT, 0xF008},
        {{261, 294}, notehit::HTBOTTOMRIGHT, 0xF008},
        {{242, 276}, notehit::HTCAPTION, 0xF014},
        {{100, 289}, notehit::HTBOTTOM, 0xF006},
        {{100, 288}, notehit::HTCAPTION, 0xF014},
        {{256, 100}, notehit::HTRIGHT, 0xF002},
        {{255, 100}, notehit::HTCAPTION, 0xF014},
        {{7, 7}, notehit::HTCAPTION, 0xF014},
        {{255, 3}, notehit::HTTOP, 0xF003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        EXPECT_EQ(notehit::HitTest(size, c.at), c.hit);
        EXPECT_EQ(notehit::SysCommandFor(c.hit), c.command);
    }

    // Without a window manager the note follows the mouse itself: a drag on the caption band moves
    // it, a drag at the bottom-right corner sizes it.
    NoteBench b(5, QStringLiteral("x"));
    const QRect start = b.note->geometry();
    QTest::mousePress(b.note.get(), Qt::LeftButton, {}, QPoint(50, 20));
    // The move is built by hand: a move has no button of its own, but the left one must be among
    // those held down. The global position is worked out before the note moves, as its own
    // coordinates shift with it.
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 60), b.note->mapToGlobal(QPointF(80, 60)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(b.note.get(), &move);
    QTest::mouseRelease(b.note.get(), Qt::LeftButton, {}, QPoint(80, 60));
    // From 50, 20 to 80, 60 is 30 across and 40 down; the size stays.
    EXPECT_EQ(b.note->geometry(), start.translated(30, 40));
    const QRect moved = b.note->geometry();
    QTest::mousePress(b.note.get(), Qt::LeftButton, {}, QPoint(258, 290));
    QMouseEvent grow(QEvent::MouseMove, QPointF(298, 310), b.note->mapToGlobal(QPointF(298, 310)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(b.note.get(), &grow);
    QTest::mouseRelease(b.note.get(), Qt::LeftButton, {}, QPoint(298, 310));
    // The drag from 258, 290 to 298, 310 adds 40 to the width and 20 to the height, while the
    // top-left corner stays where it was.
    EXPECT_EQ(b.note->geometry(), QRect(moved.topLeft(), QSize(302, 315)));
}

TEST(DlgNote, LayoutFollowsTheSize) {
    NoteBench b(5, QStringLiteral("x"));
    // The second size is wider but lower, so a control tied to the wrong edge would be out of
    // place.
    for (const QSize size : {QSize(262, 295), QSize(400, 180)}) {
        SCOPED_TRACE(size.width());
        b.note->resize(size);
        b.settle();
        const int cx = size.width(), cy = size.height();
        const auto at = [&](int id) { return platform::DlgItem(b.note.get(), id)->geometry(); };
        // A QRect made from two points includes both, so this button is 18 pixels wide: 152 to 169
        // in a note of 262.
        EXPECT_EQ(at(CDlgNote::IDC_SAVE), QRect(QPoint(cx - 110, 9), QPoint(cx - 93, 26)));
        EXPECT_EQ(at(CDlgNote::IDC_NEW), QRect(QPoint(cx - 82, 9), QPoint(cx - 65, 26)));
        EXPECT_EQ(at(CDlgNote::IDC_COLOUR), QRect(QPoint(cx - 54, 9), QPoint(cx - 35, 26)));
        EXPECT_EQ(at(CDlgNote::IDC_CLOSE), QRect(QPoint(cx - 24, 9), QPoint(cx - 7, 26)));
        // One pixel of the window stays free at the left and right of the page. At 262 x 295 the
        // page is 260 x 239.
        EXPECT_EQ(b.note->View()->geometry(), QRect(QPoint(1, 35), QPoint(cx - 2, cy - 22)));
        EXPECT_EQ(at(CDlgNote::IDC_ZOOM), QRect(QPoint(cx - 73, cy - 15), QPoint(cx - 32, cy - 6)));
        // The grip sits 2 pixels from the bottom-right corner; the window colour elsewhere.
        const QImage shot = b.note->grab().toImage();
        const QImage grip(QStringLiteral(":/png/794.png"));
        ASSERT_FALSE(grip.isNull());
        // The grip's last pixel may be transparent. The window colour must show through exactly
        // when it is, so both sides are compared as yes or no.
        EXPECT_EQ(shot.pixel(cx - 3, cy - 3) == CDlgNote::ColourPair(1)[0].rgb(),
                  qAlpha(grip.pixel(grip.width() - 1, grip.height() - 1)) == 0);
        EXPECT_EQ(shot.pixel(cx - 1, cy - 1), CDlgNote::ColourPair(1)[0].rgb());
        EXPECT_EQ(shot.pixel(40, 20), CDlgNote::ColourPair(1)[0].rgb());
    }
}

TEST(DlgNote, ScreenshotsOfEachColourWithPickerAndZoomMenu) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS is not set";
    QDir().mkpath(QString::fromLocal8Bit(folder));
    for (int colour = 0; colour < 5; ++colour) {
        // The text has a line break and escaped characters, so the pictures also show how stored
        // content is displayed.
        NoteBench b(5, QStringLiteral("周一 10:00 例会\n带上 a &lt; b &amp; c 的报告"), colour);
        ASSERT_TRUE(b.ready());
        testsupport::ScreenShotOf(b.note.get(), 600)
            .save(QString::fromLocal8Bit(folder) + QStringLiteral("/note-colour-%1.png").arg(colour));
    }
    NoteBench b(5, QStringLiteral("选一种颜色"), 1);
    ASSERT_TRUE(b.ready());
    b.command(CDlgNote::IDC_COLOUR);
    ASSERT_TRUE(waitUntil([&] { return b.note->ColourPicker() && b.note->ColourPicker()->isVisible(); }));
    // The picker lies over the note's corner: both as the screen shows them.
    const QRect both = b.note->geometry().united(b.note->ColourPicker()->geometry());
    // Keeps the event loop running, so that both windows are painted before the screen is read.
    QTest::qWait(400);
    // Window 0 stands for the whole screen, so the picture shows the picker on top of the note. On
    // platforms other than X11 this one picture is left out.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QGuiApplication::primaryScreen()
            ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
            .save(QString::fromLocal8Bit(folder) + "/note-with-picker.png");
    testsupport::ScreenShotOf(b.note->ColourPicker(), 100).save(QString::fromLocal8Bit(folder) + "/note-picker.png");
    // Hidden first, so that the picker is out of the way when the zoom menu opens.
    b.note->ColourPicker()->hide();
    b.command(CDlgNote::IDC_ZOOM);
    ASSERT_TRUE(waitUntil([&] { return b.note->ZoomMenu() && b.note->ZoomMenu()->isVisible(); }));
    testsupport::ScreenShotOf(b.note->ZoomMenu(), 300).save(QString::fromLocal8Bit(folder) + "/note-zoom-menu.png");
    b.note->ZoomMenu()->close();
}
