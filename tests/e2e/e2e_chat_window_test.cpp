// The chat window of the real program, used as a person uses it: fake_oa_server and one signed-in
// vantrelPro under a real X server. A chat with 张三 is opened from the main window, then every tool
// button of the chat window and of its editor is clicked with xdotool, and the effect the window's
// control table names is observed: a dialog or menu of the program, a side panel widening the
// window, a request in the fake server's log, the settings file, the window hidden. One program
// serves the whole table; each row closes what it opened.

#include "e2e/e2e_program.h"
#include "core/setup_data.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

using e2e::binFolder;
using e2e::grabScreen;
using e2e::readAll;
using e2e::xdotool;

QSet<QByteArray> visibleWindows(qint64 pid) {
    QSet<QByteArray> ids;
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n'))
        if (!id.isEmpty())
            ids.insert(id);
    return ids;
}

QRect geometryOf(const QByteArray& window) {
    return e2e::windowRect(QString::fromLatin1(window));
}

void clickAt(const QByteArray& window, const QPoint& at) {
    xdotool({"mousemove", "--window", QString::fromLatin1(window), QString::number(at.x()), QString::number(at.y()),
             "click", "1"});
}

// The program in a copy of the program folder, the fake servers beside it, the screenshots' folder.
struct Demo {
    QTemporaryDir work;
    QString prog = work.path() + QStringLiteral("/prog/");
    QString log = work.path() + QStringLiteral("/fake.log");
    QString shots = qEnvironmentVariable("VANTREL_SCREENSHOTS");
    QProcess server;
    QProcess client;

    ~Demo() {
        client.kill();
        client.waitForFinished(5000);
        server.terminate();
        server.waitForFinished(5000);
    }
    qint64 pid() const { return client.processId(); }
    bool logHas(const QString& pattern) const { return QRegularExpression(pattern).match(readAll(log)).hasMatch(); }
    int logCount(const QString& pattern) const { return int(readAll(log).count(QRegularExpression(pattern))); }
    CSetupData settings() const {
        CSetupData s;
        s.Load(prog + QStringLiteral("VantrelSetupFile.QN"));
        return s;
    }
    // The area once the windows have painted it: the screen behind them is black, and a painted
    // window has no long black stretch on a line across it (text strokes are short).
    void shot(const QString& name, const QRect& area, const QRect& window = {}) const {
        if (shots.isEmpty())
            return;
        const QRect checked = window.isEmpty() ? area : window;
        QImage image;
        const auto painted = [&] {
            for (int tenth = 1; tenth < 10; tenth += 2) {
                const int y = image.height() * tenth / 10;
                int run = 0;
                for (int x = 0; x < image.width(); ++x) {
                    run = image.pixel(x, y) == qRgb(0, 0, 0) ? run + 1 : 0;
                    if (run > 60)
                        return false;
                }
            }
            return true;
        };
        waitUntil(
            [&] {
                image = grabScreen(checked);
                return !image.isNull() && painted();
            },
            10000);
        image = grabScreen(area);
        QDir().mkpath(shots);
        image.save(shots + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
};

// Waits for a window of the program that was not there before.
QByteArray newWindow(const Demo& demo, const QSet<QByteArray>& before, int timeoutMs = 20000) {
    QByteArray found;
    waitUntil(
        [&] {
            for (const QByteArray& id : visibleWindows(demo.pid()))
                if (!before.contains(id))
                    found = id;
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

bool gone(const Demo& demo, const QByteArray& window) {
    return waitUntil([&] { return !visibleWindows(demo.pid()).contains(window); }, 20000);
}

// Opens the chat with 张三 from the main window: a click on the search result line, else a
// double-click on the name in the portal's tree. The chat window, or nothing.
QByteArray openChat(const Demo& demo, const QByteArray& main) {
    const auto chat = [] { return xdotool({"search", "--onlyvisible", "--name", QString::fromUtf8("张三")}); };
    const QSet<QByteArray> before = visibleWindows(demo.pid());
    clickAt(main, QPoint(150, 134));
    xdotool({"windowfocus", QString::fromLatin1(main)});
    xdotool({"type", "--window", QString::fromLatin1(main), "--delay", "60", "zhang"});
    if (const QByteArray popup = newWindow(demo, before, 10000); !popup.isEmpty()) {
        // The first result line: below the module header of the result page. The lines come a
        // moment after the list is shown, later on a busy machine: click until a chat opens.
        for (int attempt = 0; attempt < 8 && visibleWindows(demo.pid()).contains(popup); ++attempt) {
            clickAt(popup, QPoint(80, 47));
            if (waitUntil([&] { return !chat().isEmpty(); }, 3000))
                return chat().split('\n').value(0);
        }
        // An emptied search box takes its pop-up away from over the tree.
        xdotool({"windowfocus", QString::fromLatin1(main)});
        xdotool({"key", "ctrl+a", "BackSpace"});
        gone(demo, popup);
    }
    xdotool({"mousemove", "--window", QString::fromLatin1(main), "80", "240", "click", "--repeat", "2", "--delay", "80",
             "1"});
    waitUntil([&] { return !chat().isEmpty(); }, 20000);
    return chat().split('\n').value(0);
}

// Where the controls of a chat window of that size lie, from the window's layout: no side panel
// open, the editor below the display, the send row at the bottom.
struct ChatLayout {
    int w, h;
    int editorTop() const { return 101 + ((h - 5 - 96) - 35) * 3 / 5 - 1; }
    QPoint tool(int index) const { return QPoint(10 + 50 * index + 21, 79); }
    // A button of the editor's toolbar at its x in the editor, 26 wide unless told.
    QPoint editor(int x, int width = 26) const { return QPoint(8 + x + width / 2, editorTop() + 18); }
    QPoint send() const { return QPoint(w - 7 - 29 - 66 + 32, h - 36 + 13); }
    QPoint sendKey() const { return QPoint(w - 7 - 29 + 10, h - 36 + 13); }
    QPoint exit() const { return QPoint(w - 7 - 29 - 146 + 32, h - 36 + 13); }
    QPoint text() const { return QPoint(100, editorTop() + 80); }
    // The side-panel strip of the window at its current width: left of the open panel, or at the
    // right edge when none is open.
    QPoint toggle(int currentWidth) const {
        const int panel = currentWidth - w;
        const int right = panel > 0 ? currentWidth - 8 - (panel - 8) : currentWidth;
        return QPoint(right - 4, (96 + h - 5 - 5) / 2);
    }
};

TEST(E2eChatWindow, EveryToolButtonOfTheChatWindowHasItsEffect) {
    if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs an X server (xvfb-run) and xdotool";
    Demo demo;
    ASSERT_TRUE(demo.work.isValid());
    ASSERT_TRUE(e2e::copyProgramFolder(demo.prog));

    demo.server.start(binFolder() + QStringLiteral("fake_oa_server"),
                      {QStringLiteral("--program-folder"), demo.prog, QStringLiteral("--log"), demo.log});
    ASSERT_TRUE(demo.server.waitForStarted(20000));
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += demo.server.readAllStandardOutput();
            return out.contains("ready");
        },
        30000));
    // The chat window opens without a side panel, so each panel's opening shows in its width.
    CSetupData setup;
    ASSERT_EQ(setup.Load(demo.prog + QStringLiteral("VantrelSetupFile.QN")), 1);
    setup.m_showSidebar = 0;
    setup.m_closeAction = 1;
    ASSERT_EQ(setup.Save(demo.prog + QStringLiteral("VantrelSetupFile.QN")), 1);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), demo.work.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), demo.work.path() + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), demo.work.path() + QStringLiteral("/home/config"));
    demo.client.setProcessEnvironment(env);
    demo.client.setProcessChannelMode(QProcess::MergedChannels);
    demo.client.start(demo.prog + QStringLiteral("vantrelPro"), {});
    ASSERT_TRUE(demo.client.waitForStarted(20000));

    QByteArray main;
    ASSERT_TRUE(waitUntil(
        [&] {
            main = xdotool({"search", "--onlyvisible", "--name", QString::fromUtf8("聿川OA沃澜")}).split('\n').value(0);
            return !main.isEmpty();
        },
        60000));
    clickAt(main, QPoint(140, 267));
    xdotool({"type", "--window", QString::fromLatin1(main), "--delay", "30", "demo"});
    clickAt(main, QPoint(140, 315));
    xdotool({"type", "--window", QString::fromLatin1(main), "--delay", "30", "demo123"});
    clickAt(main, QPoint(140, 477));
    ASSERT_TRUE(waitUntil([&] { return demo.logHas(QStringLiteral("login accepted: demo")); }, 60000));
    // The portal has shown its tree once the online users were asked for.
    ASSERT_TRUE(waitUntil([&] { return demo.logHas(QStringLiteral("GET /vantrel/api/online")); }, 60000));

    const QByteArray chat = openChat(demo, main);
    ASSERT_FALSE(chat.isEmpty()) << "no chat window opened from the main window";
    const QString c = QString::fromLatin1(chat);
    // Left of the main window, so that its side panels are seen beside it.
    xdotool({"windowmove", c, "0", "40"});
    waitUntil([&] { return geometryOf(chat).topLeft() == QPoint(0, 40); }, 10000);
    const QRect start = geometryOf(chat);
    const ChatLayout at{start.width(), start.height()};
    // The display's page has loaded once its area is no longer the browser's blank white.
    EXPECT_TRUE(waitUntil(
        [&] {
            return grabScreen(QRect(start.topLeft() + QPoint(100, 200), QSize(1, 1))).pixel(0, 0) !=
                   qRgb(255, 255, 255);
        },
        30000));
    demo.shot(QStringLiteral("chat_window"), start);
    const auto width = [&] { return geometryOf(chat).width(); };
    const auto chatVisible = [&] { return visibleWindows(demo.pid()).contains(chat); };

    // A dialog or menu of the program comes up; it is shot and closed with Esc (or by the click given).
    const auto opensWindow = [&](const QString& name, const QPoint& where, std::function<void(QByteArray)> close) {
        const QSet<QByteArray> before = visibleWindows(demo.pid());
        clickAt(chat, where);
        const QByteArray shown = newWindow(demo, before);
        EXPECT_FALSE(shown.isEmpty()) << name.toStdString();
        if (shown.isEmpty())
            return;
        demo.shot(name, geometryOf(shown).united(geometryOf(chat)), geometryOf(shown));
        if (close) {
            close(shown);
        } else {
            xdotool({"windowfocus", QString::fromLatin1(shown)});
            xdotool({"key", "Escape"});
        }
        EXPECT_TRUE(gone(demo, shown)) << name.toStdString();
    };
    // A skinned message box goes with a click on its OK button.
    const auto clickOk = [&](const QByteArray& box) {
        const QRect r = geometryOf(box);
        clickAt(box, QPoint(r.width() - 123, r.height() - 20));
    };
    // A side panel widens the window; the same control, or the strip, closes it.
    const auto widens = [&](const QString& name, const QPoint& open, std::function<QPoint()> close) {
        const int before = width();
        clickAt(chat, open);
        EXPECT_TRUE(waitUntil([&] { return width() > before; }, 20000)) << name.toStdString();
        demo.shot(name, geometryOf(chat));
        clickAt(chat, close());
        EXPECT_TRUE(waitUntil([&] { return width() == before; }, 20000)) << name.toStdString();
    };

    // The emoticon button opens the picker: its window.
    const auto openPicker = [&] {
        const QSet<QByteArray> before = visibleWindows(demo.pid());
        clickAt(chat, at.editor(272));
        return newWindow(demo, before);
    };

    struct Row {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"send files (12300): a file dialog", [&] { opensWindow(QStringLiteral("file_dialog"), at.tool(0), {}); }},
        {"offline files (13808): a file dialog",
         [&] { opensWindow(QStringLiteral("offline_file_dialog"), at.tool(1), {}); }},
        {"folder (13815): the folder chooser",
         [&] {
             opensWindow(QStringLiteral("folder_dialog"), at.tool(2), [](const QByteArray& shown) {
                 EXPECT_EQ(QString::fromUtf8(xdotool({"getwindowname", QString::fromLatin1(shown)}).trimmed()),
                           QString::fromUtf8("选择文件夹"));
                 xdotool({"windowfocus", QString::fromLatin1(shown)});
                 xdotool({"key", "Escape"});
             });
         }},
        {"e-mail (13811): the main window is asked, the chat stays",
         [&] {
             clickAt(chat, at.tool(3));
             EXPECT_TRUE(waitUntil(chatVisible, 5000));
         }},
        {"remote assistance (13810): its panel, and the button hides it again",
         [&] {
             const int before = width();
             const QSet<QByteArray> boxes = visibleWindows(demo.pid());
             clickAt(chat, at.tool(4));
             EXPECT_TRUE(waitUntil([&] { return width() > before; }, 20000));
             demo.shot(QStringLiteral("remote_assistance"), geometryOf(chat));
             // Where the desktop cannot be shared, a box says so.
             if (const QByteArray box = newWindow(demo, boxes, 3000); !box.isEmpty()) {
                 clickOk(box);
                 EXPECT_TRUE(gone(demo, box));
             }
             clickAt(chat, at.tool(4));
             EXPECT_TRUE(waitUntil([&] { return width() == before; }, 20000));
             // The request still waits for its answer: the button brings its panel back, and the
             // panel's cancel withdraws it, so the strip of the next rows opens the member panel.
             clickAt(chat, at.tool(4));
             EXPECT_TRUE(waitUntil([&] { return width() > before; }, 20000));
             const int cancels = demo.logCount(QStringLiteral("udp type 81 "));
             clickAt(chat, QPoint(width() - 8 - 100, 416));
             EXPECT_TRUE(waitUntil([&] { return demo.logCount(QStringLiteral("udp type 81 ")) > cancels; }, 20000));
             if (width() > before) {
                 clickAt(chat, at.toggle(width()));
                 EXPECT_TRUE(waitUntil([&] { return width() == before; }, 20000));
             }
         }},
        {"voice message (13824): recording starts, or a box tells there is no sound device",
         [&] { opensWindow(QStringLiteral("voice_message"), at.tool(5), {}); }},
        {"voice call (13817): the call request goes out and the call panel's cancel withdraws it, or a box "
         "tells there is no sound device and nothing goes out",
         [&] {
             const int before = width();
             const QSet<QByteArray> boxes = visibleWindows(demo.pid());
             clickAt(chat, at.tool(6));
             QByteArray box;
             EXPECT_TRUE(waitUntil(
                 [&] {
                     for (const QByteArray& id : visibleWindows(demo.pid()))
                         if (!boxes.contains(id))
                             box = id;
                     return !box.isEmpty() || demo.logHas(QStringLiteral("udp type 601 "));
                 },
                 20000));
             if (!box.isEmpty()) {
                 demo.shot(QStringLiteral("voice_call_no_device"), geometryOf(box));
                 clickOk(box);
                 EXPECT_TRUE(gone(demo, box));
                 EXPECT_FALSE(demo.logHas(QStringLiteral("udp type 601 "))) << "a call without a sound device rang";
                 EXPECT_EQ(width(), before) << "a call panel opened without a sound device";
                 return;
             }
             EXPECT_TRUE(waitUntil([&] { return width() > before; }, 20000));
             demo.shot(QStringLiteral("voice_call"), geometryOf(chat));
             // The call panel's cancel button, in the middle of the panel, under the status line.
             clickAt(chat, QPoint(width() - 8 - 100, 101 + 215));
             EXPECT_TRUE(waitUntil([&] { return demo.logHas(QStringLiteral("udp type 602 ")); }, 20000));
             // The call over, the strip closes the panel it left open.
             if (width() > before) {
                 clickAt(chat, at.toggle(width()));
                 EXPECT_TRUE(waitUntil([&] { return width() == before; }, 20000));
             }
         }},
        {"side-panel strip (32817): the member panel",
         [&] { widens(QStringLiteral("member_panel"), at.toggle(width()), [&] { return at.toggle(width()); }); }},
        {"member panel (32817): the peer's card and the own one, the peer's fields from the OA server",
         [&] {
             const int before = width();
             clickAt(chat, at.toggle(width()));
             ASSERT_TRUE(waitUntil([&] { return width() > before; }, 20000));
             // The member panel right of the editor, the peer's card in its upper half.
             const QRect window = geometryOf(chat);
             const QRect upper(window.x() + width() - 8 - 200, window.y() + 101, 200, (at.h - 142) / 2 - 2);
             const auto darkIn = [&](const QRect& area) {
                 const QImage image = grabScreen(area);
                 int dark = 0;
                 for (int y = 0; y < image.height(); ++y)
                     for (int x = 0; x < image.width(); ++x)
                         dark += qGray(image.pixel(x, y)) < 80;
                 return dark;
             };
             // The name in bold beside the picture, the six rows' labels below.
             EXPECT_TRUE(
                 waitUntil([&] { return darkIn(QRect(upper.topLeft() + QPoint(77, 9), QSize(60, 14))) > 10; }, 20000));
             EXPECT_GT(darkIn(QRect(upper.topLeft() + QPoint(13, 83), QSize(40, 130))), 30);
             demo.shot(QStringLiteral("cards_in_chat"), geometryOf(chat));

             // With the pointer over it the card offers its two buttons (copy and QR code).
             const QPoint header = upper.topLeft() + QPoint(180, 40) - window.topLeft();
             xdotool({"mousemove", "--window", c, QString::number(header.x()), QString::number(header.y())});
             const QRect copyButton(upper.x() + 6, upper.bottom() - 29, 73, 25);
             const auto buttonShown = [&] {
                 const QImage image = grabScreen(copyButton);
                 int blue = 0;
                 for (int y = 0; y < image.height(); ++y)
                     for (int x = 0; x < image.width(); ++x) {
                         const QColor px = image.pixelColor(x, y);
                         blue += px.blue() > 150 && px.red() < 120;
                     }
                 return blue > 200;
             };
             EXPECT_TRUE(waitUntil(buttonShown, 10000));
             demo.shot(QStringLiteral("card_hover_buttons"), geometryOf(chat));

             // The card's own menu copies it; the clipboard holds the peer's fields as the OA
             // server's organisation gives them.
             const QSet<QByteArray> shown = visibleWindows(demo.pid());
             xdotool(
                 {"mousemove", "--window", c, QString::number(header.x()), QString::number(header.y()), "click", "3"});
             const QByteArray menu = newWindow(demo, shown);
             ASSERT_FALSE(menu.isEmpty());
             xdotool({"key", "Down", "Return"});
             EXPECT_TRUE(gone(demo, menu));
             const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
             ASSERT_FALSE(xclip.isEmpty()) << "xclip reads the clipboard";
             QString copied;
             waitUntil(
                 [&] {
                     QProcess read;
                     read.start(xclip,
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
                     read.waitForFinished(5000);
                     copied = QString::fromUtf8(read.readAllStandardOutput());
                     return copied.startsWith(QString::fromUtf8("张三\r\n"));
                 },
                 10000);
             for (const char* field :
                  {"张三\r\n", "总经办", "总经理", "13800138001", "010-6688-1001", "zhangsan@vantrel-demo.cn", "80001"})
                 EXPECT_TRUE(copied.contains(QString::fromUtf8(field))) << field << " in " << copied.toStdString();

             // The QR button opens the card's code in a window of its own, which goes when the
             // chat window is used again.
             EXPECT_TRUE(waitUntil(buttonShown, 10000));
             const QSet<QByteArray> beforeCode = visibleWindows(demo.pid());
             clickAt(chat, QPoint(upper.x() + 120, upper.bottom() - 17) - window.topLeft());
             const QByteArray code = newWindow(demo, beforeCode);
             EXPECT_FALSE(code.isEmpty());
             if (!code.isEmpty()) {
                 demo.shot(QStringLiteral("card_qr_code"), geometryOf(code).united(geometryOf(chat)), geometryOf(code));
                 // Without a window manager nothing gives the new window the focus: it is given
                 // here, then taken back by the chat window.
                 xdotool({"windowfocus", QString::fromLatin1(code)});
                 waitUntil([&] { return xdotool({"getwindowfocus"}).trimmed() == code; }, 5000);
                 clickAt(chat, at.text());
                 xdotool({"windowfocus", c});
                 EXPECT_TRUE(gone(demo, code));
             }
             clickAt(chat, at.toggle(width()));
             EXPECT_TRUE(waitUntil([&] { return width() == before; }, 20000));
         }},
        {"send-key arrow (12501): the send-key menu",
         [&] { opensWindow(QStringLiteral("send_key_menu"), at.sendKey(), {}); }},
        {"send (12500) with nothing typed: the quick replies",
         [&] { opensWindow(QStringLiteral("quick_replies"), at.send(), {}); }},
        {"send (12500): the text goes to the server",
         [&] {
             const int sent = demo.logCount(QStringLiteral("udp type 21 "));
             clickAt(chat, at.text());
             xdotool({"type", "--delay", "40", "hello from the chat window"});
             clickAt(chat, at.send());
             EXPECT_TRUE(waitUntil([&] { return demo.logCount(QStringLiteral("udp type 21 ")) > sent; }, 20000));
         }},
        {"bold, italic, underline (12600, 12800, 12900): kept in the settings file",
         [&] {
             clickAt(chat, at.editor(164));
             clickAt(chat, at.editor(190));
             clickAt(chat, at.editor(216));
             EXPECT_TRUE(waitUntil(
                 [&] {
                     const CSetupData s = demo.settings();
                     return s.m_fontBold == 1 && s.m_fontItalic == 1 && s.m_fontUnderline == 1;
                 },
                 20000));
             demo.shot(QStringLiteral("editor_format"), geometryOf(chat));
         }},
        {"bold (12600) again: the keys go on into the text, where the send button finds them",
         [&] {
             const int sent = demo.logCount(QStringLiteral("udp type 21 "));
             // The window has the keyboard, and the text the caret.
             xdotool({"windowfocus", "--sync", c});
             clickAt(chat, at.text());
             clickAt(chat, at.editor(164));
             xdotool({"type", "--delay", "40", "typed after bold"});
             clickAt(chat, at.send());
             const bool typed =
                 waitUntil([&] { return demo.logCount(QStringLiteral("udp type 21 ")) > sent; }, 10000);
             EXPECT_TRUE(typed) << "the typed text did not reach the editor";
             if (!typed) {
                 // An empty editor's send button opened the quick replies.
                 xdotool({"key", "Escape"});
             }
         }},
        {"font size (1035): its list, and the chosen size in the settings file",
         [&] {
             const int size = demo.settings().m_fontSize;
             const QSet<QByteArray> before = visibleWindows(demo.pid());
             clickAt(chat, at.editor(114, 48));
             const QByteArray list = newWindow(demo, before);
             ASSERT_FALSE(list.isEmpty());
             xdotool({"key", "Down", "Return"});
             EXPECT_TRUE(gone(demo, list));
             EXPECT_TRUE(waitUntil([&] { return demo.settings().m_fontSize > size; }, 20000));
         }},
        {"colour (12700): the colour dialog",
         [&] { opensWindow(QStringLiteral("colour_dialog"), at.editor(242), {}); }},
        {"emoticons (13630): the picker, which a picked picture closes",
         [&] {
             opensWindow(QStringLiteral("emoticons"), at.editor(272),
                         [&](const QByteArray& picker) { clickAt(picker, QPoint(18, 18)); });
         }},
        {"emoticons (13630): a click beside the picker takes it away, as pop-ups go",
         [&] {
             const QByteArray picker = openPicker();
             ASSERT_FALSE(picker.isEmpty());
             // The display's right side: in the chat window, outside the picker.
             const QPoint beside(at.w - 30, 150);
             ASSERT_FALSE(geometryOf(picker).contains(geometryOf(chat).topLeft() + beside));
             clickAt(chat, beside);
             EXPECT_TRUE(gone(demo, picker));
             EXPECT_TRUE(chatVisible());
         }},
        {"emoticons (13630): Escape takes the picker away and leaves the chat open",
         [&] {
             const QByteArray picker = openPicker();
             ASSERT_FALSE(picker.isEmpty());
             // The key goes where the focus is now: the picker's or the chat window's.
             xdotool({"key", "Escape"});
             EXPECT_TRUE(gone(demo, picker));
             EXPECT_TRUE(chatVisible());
         }},
        {"shake (13000): the shake goes to the server",
         [&] {
             clickAt(chat, at.editor(298));
             EXPECT_TRUE(waitUntil([&] { return demo.logHas(QStringLiteral("udp type 20 ")); }, 20000));
         }},
        {"screen capture (13640): a region dragged and marked on the overlay goes into the editor",
         [&] {
             const QRect window = geometryOf(chat);
             const QRect editor(window.x() + 8, window.y() + at.editorTop() + 36, at.w - 16,
                                at.h - at.editorTop() - 36 - 45);
             const auto redInEditor = [&] {
                 const QImage image = grabScreen(editor);
                 int red = 0;
                 for (int y = 0; y < image.height(); ++y)
                     for (int x = 0; x < image.width(); ++x) {
                         const QColor c = image.pixelColor(x, y);
                         red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
                     }
                 return red;
             };
             const int redBefore = redInEditor();
             const QSet<QByteArray> before = visibleWindows(demo.pid());
             clickAt(chat, at.editor(324));
             const QByteArray overlay = newWindow(demo, before);
             ASSERT_FALSE(overlay.isEmpty());
             ASSERT_TRUE(waitUntil([&] { return geometryOf(overlay).topLeft() == QPoint(0, 0); }, 10000));
             const auto point = [](const QPoint& p) {
                 return QStringList{QString::number(p.x()), QString::number(p.y())};
             };
             const auto press = [&](const QPoint& from, const QPoint& to) {
                 xdotool(QStringList{"mousemove"} + point(from));
                 xdotool({"mousedown", "1"});
                 xdotool(QStringList{"mousemove"} + point((from + to) / 2));
                 xdotool(QStringList{"mousemove"} + point(to));
                 xdotool({"mouseup", "1"});
             };
             const auto button = [&](const QPoint& corner, int slot) {
                 xdotool(QStringList{"mousemove"} + point(corner + QPoint(-30 * slot + 10, 16)) +
                         QStringList{"click", "1"});
             };
             // A part of the chat's display, then a rectangle and a note in it.
             const QPoint from = window.topLeft() + QPoint(60, 120), to = from + QPoint(220, 130);
             press(from, to);
             button(to, 8); // rectangle
             press(from + QPoint(20, 20), from + QPoint(120, 80));
             button(to, 5); // arrow
             press(from + QPoint(200, 110), from + QPoint(130, 70));
             button(to, 6); // text
             press(from + QPoint(130, 20), from + QPoint(210, 50));
             xdotool({"type", "--delay", "40", "Look here"});
             // The overlay has caught up once the note's box shows the typed text in red.
             EXPECT_TRUE(waitUntil(
                 [&] {
                     const QImage note = grabScreen(QRect(from + QPoint(131, 21), QSize(78, 28)));
                     int red = 0;
                     for (int y = 0; y < note.height(); ++y)
                         for (int x = 0; x < note.width(); ++x) {
                             const QColor c = note.pixelColor(x, y);
                             red += c.red() > 200 && c.green() < 90 && c.blue() < 90;
                         }
                     return red > 30;
                 },
                 20000));
             demo.shot(QStringLiteral("capture_overlay"), QRect(0, 0, window.right() + 40, window.bottom()), window);
             button(to, 1); // finish, with the note still open
             EXPECT_TRUE(gone(demo, overlay));
             // The marked picture shows in the editor: its red rectangle and arrow.
             EXPECT_TRUE(waitUntil([&] { return redInEditor() > redBefore + 40; }, 20000))
                 << redBefore << " " << redInEditor();
             demo.shot(QStringLiteral("capture_in_editor"), geometryOf(chat));
             clickAt(chat, at.text());
             xdotool({"key", "ctrl+a", "BackSpace"});
         }},
        {"history (12400): the history panel, and the button closes it",
         [&] {
             const int before = width();
             clickAt(chat, at.editor(350, 82));
             EXPECT_TRUE(waitUntil([&] { return width() > before; }, 20000));
             const int opened = width();
             // The rows of the panel's page show what was sent: dark text on the page's white.
             const QRect window = geometryOf(chat);
             const QRect rows(window.x() + before + 10, window.y() + 101 + 30, opened - before - 30, 60);
             EXPECT_TRUE(waitUntil(
                 [&] {
                     const QImage image = grabScreen(rows);
                     int light = 0, dark = 0;
                     for (int y = 0; y < image.height(); ++y)
                         for (int x = 0; x < image.width(); ++x) {
                             const int gray = qGray(image.pixel(x, y));
                             light += gray > 200;
                             dark += gray < 100;
                         }
                     return light * 2 > image.width() * image.height() && dark > 0;
                 },
                 20000));
             demo.shot(QStringLiteral("history_panel"), geometryOf(chat));
             // Closed, the history gives way to the default panel, which the strip closes.
             clickAt(chat, at.editor(350, 82));
             EXPECT_TRUE(waitUntil([&] { return width() < opened; }, 20000));
             if (width() > before)
                 clickAt(chat, at.toggle(width()));
             EXPECT_TRUE(waitUntil([&] { return width() == before; }, 20000));
         }},
        {"exit (13300): the window is hidden",
         [&] {
             clickAt(chat, at.exit());
             EXPECT_TRUE(waitUntil([&] { return !chatVisible(); }, 20000));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(chatVisible()) << "the chat window went before this row";
        // Each row starts with the pointer away from the window, so no tooltip covers a control.
        xdotool({"mousemove", "0", "0"});
        row.run();
    }
    EXPECT_TRUE(demo.logHas(QStringLiteral("login accepted: demo"))) << readAll(demo.log).toStdString();
}

} // namespace
