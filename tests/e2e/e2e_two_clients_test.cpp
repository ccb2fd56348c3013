// Two real programs at one pair of demo servers, used as two people use them: A signs in as
// 演示用户 and B as 张三, each in its own copy of the program folder with its own home. A finds B
// with the main window's search box and opens the chat by a click on the result line; a text of
// Chinese and ASCII goes A → B (the send button) and B → A (the send key). Each text is seen in
// both chat displays and in the history browser that the chat window's history button opens, and
// it is stored exactly once in each program's database. Messages A writes in the portal's box
// land in both histories too, and A's history panel opens at its end, also in a chat window that
// was open while A wrote. A is ended and started again: its portal lists 张三 among the recent
// contacts from the start. Then A opens the demo group from the portal's tree and clicks every
// tool button of the group window; B, with the same group open, sees A's group message arrive.
// Last, A sends B a file and a folder with the chat window's file and folder buttons, and a file
// with its cloud button through the OA server, picking them in the dialogs by typing; B takes
// each with the save link of its chat display, and each arrives whole in B's save folder. B's link
// that shows a received file in its folder asks the file manager on B's session bus, a bus of the
// suite's own with a fake file manager on it, to show exactly that file.
//
// What the browser pages show is read through the browser's debugging port; the databases are
// opened read-only beside the running programs. One program pair serves the whole suite: its
// tests run in order and each closes what it opened. With VANTREL_SCREENSHOTS=<folder> each
// window the suite shows is saved there.

#include "core/qn_utility_drawing.h"
#include "core/setup_data.h"
#include "e2e_pair.h"
#include "protocol/pack_login.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "support/fake_file_manager.h"
#include "support/file_bytes.h"
#include "support/pulse_server.h"
#include "support/tcp_sockets.h"
#include "support/tone_analysis.h"
#include "transfer/file_send_core.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sqlite3.h>

using e2e::ChatWindowPlaces;
using e2e::clickAt;
using e2e::ShownWindow;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

// 直骨角 are drawn differently in the Chinese and the Japanese forms of one font.
const QString kToB = QString::fromUtf8("你好直骨角 hello 123");
const QString kToA = QString::fromUtf8("你好 hello 456");
const QString kToGroup = QString::fromUtf8("群聊 hello 789");
const QString kGroupName = QString::fromUtf8("沃澜演示群");
constexpr int kGroupId = 501;
constexpr int kA = 0, kB = 1;
const char* const kNames[] = {"演示用户", "张三"};
const int kUids[] = {1000, 1001};
// 李四, whom no program signs in.
constexpr int kLiUid = 1002;

std::string facesText(const QMap<QString, int>& faces) {
    QStringList parts;
    for (auto it = faces.begin(); it != faces.end(); ++it)
        parts << QStringLiteral("%1 (%2 glyphs)").arg(it.key()).arg(it.value());
    return (QStringLiteral("drawn in ") + parts.join(QStringLiteral(", "))).toStdString();
}

// Marks the element whose own text holds the text, so the debugger can be asked for it; "yes"
// when there was one.
QString markTextElement(const QString& text) {
    return QStringLiteral("(function(t){const w=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT);"
                          "for(let n=w.nextNode();n;n=w.nextNode())if(n.nodeValue.includes(t)){"
                          "n.parentElement.setAttribute('data-font-probe','1');return 'yes';}return 'no';})(%1)")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
}

// The rows of a history table (sent flag and message HTML), read from the database file without
// disturbing the program that keeps it open.
struct HistoryRow {
    int submit = 0;
    QString content;
};

QList<HistoryRow> historyRows(const QString& file, int peer) {
    QList<HistoryRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql = QStringLiteral("select SUBMIT, CONTENT from Hist%1 order by ID;").arg(peer).toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows << HistoryRow{sqlite3_column_int(statement, 0),
                                   QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)))};
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The group's row of the GROUPCHAT table (its prompting flag), or -1 without one.
int groupState(const QString& file, int groupId) {
    int state = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select STATE from GROUPCHAT where UID=?;", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(statement, 1, groupId);
            if (sqlite3_step(statement) == SQLITE_ROW)
                state = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return state;
}

// Where the controls of a group window of width w and height h lie, with a side panel of width
// `panel` open (0 when none).
struct GroupPlaces {
    int w, h, panel;
    // The right edge of the message and editor panels' column, with the strip beside it.
    int stripRight() const { return panel > 0 ? w - 8 - panel : w; }
    int column() const { return stripRight() - 7; }
    int editorTop() const { return 71 + 3 * ((h - 71) - 35) / 5 - 1; }
    QPoint tool(int x) const { return QPoint(x + 21, 48); }
    QPoint editor(int x, int width = 26) const { return QPoint(8 + x + width / 2, editorTop() + 18); }
    QPoint text() const { return QPoint(100, editorTop() + 80); }
    QPoint strip() const { return QPoint(stripRight() - 4, (h + 56) / 2); }
    QPoint sendKey() const { return QPoint(column() - 25 + 10, h - 36 + 13); }
    QPoint send() const { return QPoint(column() - 91 + 32, h - 36 + 13); }
    QPoint exit() const { return QPoint(column() - 171 + 32, h - 36 + 13); }
    // The notice and introduction tabs of the member panel, and its text box below them.
    QPoint tab(int index) const { return QPoint(w - 8 - panel + 1 + 82 * index + 41, 71 + 1 + 15); }
    QRect box() const { return QRect(w - 8 - panel + 4, 71 + 1 + 40, panel - 10, 50); }
};

class E2eTwoClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSuite(true, true); }
    // With sound, a program uses the suite's audio server; without, no audio server answers it,
    // so it finds no microphone and no speaker. The demo servers get the arguments beside theirs.
    static void startSuite(bool soundA, bool soundB, const QStringList& serverArguments = {}) {
        if (!e2e::missingDisplay().isEmpty())
            return;
        s_pair = std::make_unique<e2e::ProgramPair>();
        s_pair->serverArguments = serverArguments;
        s_pair->settings = [](int i, CSetupData& setup) {
            // Closing the main window ends the program, so that a row can start it again.
            setup.m_closeAction = 1;
            // What the save link receives lands in a folder the test knows.
            setup.m_fileFolder = saveFolder(s_pair->demo, i);
        };
        // B's session bus is the suite's own, where a fake file manager takes what B asks to show.
        // Given at the start, as the sound is: one pair serves every row, and starting B again for
        // one row would cost a sign-in and what the rows before left open. Nothing but the fake is
        // on that bus, so no row reaches a desktop's services through it; without dbus-daemon B
        // keeps the environment it had, and only the row that needs the bus fails.
        s_fileManager = std::make_unique<testsupport::FileManagerBus>();
        s_failure = s_pair->Start([soundA, soundB] {
            const bool sound[] = {soundA, soundB};
            if (sound[kA] || sound[kB])
                s_audio = std::make_unique<testsupport::PulseServer>();
            for (int i : {kA, kB}) {
                if (!sound[i])
                    continue;
                s_pair->env[i] = QProcessEnvironment();
                if (s_audio->IsRunning()) {
                    const QProcessEnvironment all = s_audio->Environment();
                    // Not its HOME: each program keeps a home of its own.
                    for (const char* name : {"PULSE_SERVER", "XDG_RUNTIME_DIR", "PULSE_CONFIG_PATH"})
                        s_pair->env[i].insert(QLatin1String(name), all.value(QLatin1String(name)));
                }
            }
            if (s_fileManager->IsRunning())
                s_pair->env[kB].insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), s_fileManager->Address());
            // B's desktop opener notes what B opens (a folder where no file manager shows an item).
            s_bOpened = s_pair->demo.WorkFolder() + QStringLiteral("/b-opened.log");
            const QString path =
                e2e::recordingOpenerPath(s_pair->demo.WorkFolder() + QStringLiteral("/b-bin/"), s_bOpened);
            if (!path.isEmpty())
                s_pair->env[kB].insert(QStringLiteral("PATH"), path);
        });
    }
    // Both programs' sound goes through the audio server and B's bus is the suite's, so they go
    // after them.
    static void TearDownTestSuite() {
        s_pair.reset();
        s_audio.reset();
        s_fileManager.reset();
    }

    void SetUp() override {
        if (const QString why = e2e::missingDisplay(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_pair && s_failure.isEmpty()) << s_failure.toStdString() << "\n"
                                                   << e2e::readAll(s_pair->demo.Log()).toStdString();
    }

    // Where the program's save link puts what it receives.
    static QString saveFolder(const e2e::DemoProgram& demo, int i) { return demo.Prog(i) + QStringLiteral("received"); }

    e2e::ProgramPair& pair() { return *s_pair; }
    e2e::DemoProgram& demo() { return s_pair->demo; }
    // The faces program i's page drew the text with (the first page of that name that holds it),
    // or nothing when no page shows it.
    QMap<QString, int> facesOfText(int i, const QString& page, const QString& text) {
        demo().PageValues(i, page, markTextElement(text));
        for (const QMap<QString, int>& faces : demo().PageFonts(i, page, QStringLiteral("[data-font-probe]")))
            if (!faces.isEmpty())
                return faces;
        return {};
    }
    // Whether the text in program i's page comes to be drawn in the one face the windows draw
    // Chinese in; what it was drawn with goes to `faces`.
    bool drawnInTheWindowsFace(int i, const QString& page, const QString& text, QMap<QString, int>& faces) {
        const QStringList face{QFontInfo(CQNUtility::MakeFont(12, 400)).family()};
        return waitUntil(
            [&] {
                faces = facesOfText(i, page, text);
                return faces.keys() == face;
            },
            20000);
    }
    const QString& mainWindow(int i) const { return s_pair->mainWindow[i]; }
    qint64 pid(int i) { return s_pair->pid(i); }

    // Types into the editor at the point until its page holds exactly the text: xdotool lays each
    // character it types on a spare key, and a character typed while the key is being remapped
    // can be lost.
    bool typeIntoEditor(int i, const QString& window, const QPoint& at, const QString& text) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The focus first: a click moves it only once the program took the click.
            xdotool({"windowraise", window});
            xdotool({"windowfocus", "--sync", window});
            clickAt(window, at);
            xdotool({"key", "ctrl+a", "BackSpace"});
            xdotool({"type", "--delay", "120", text});
            if (demo().PageShows(
                    i, QStringLiteral("editor"), QStringLiteral("document.body.innerText.trim()"),
                    [&](const QString& v) { return v == text; }, 5000))
                return true;
        }
        return false;
    }

    // Program i's chat with the other from the search box, moved to (x, 300) so that both chats
    // show side by side; an empty window when none opened.
    ShownWindow openChatAt(int i, int x) {
        const ShownWindow chat =
            i == kA ? pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8(kNames[kB]))
                    : pair().OpenChatBySearch(kB, QStringLiteral("ysyh"), QString::fromUtf8(kNames[kA]));
        if (!chat.isEmpty()) {
            xdotool({"windowmove", chat.id, QString::number(x), "300"});
            waitUntil([&] { return e2e::windowRect(chat.id).topLeft() == QPoint(x, 300); }, 10000);
        }
        return chat;
    }

    // A opens its chat with B from the search box and sends the text with the send button; the
    // chat window, or an empty one when it did not open or would not take the text.
    ShownWindow sendFromAToB(const QString& text) {
        const ShownWindow chat = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8(kNames[kB]));
        // A row that fails here says which step did not happen.
        if (chat.isEmpty()) {
            std::cerr << "A's search opened no chat; A shows:";
            for (const ShownWindow& w : e2e::shownWindows(pid(kA)))
                std::cerr << " \"" << w.name.toStdString() << "\" " << w.rect.width() << "x" << w.rect.height();
            std::cerr << "\n";
            return {};
        }
        const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
        if (!typeIntoEditor(kA, chat.id, at.text(), text)) {
            std::cerr << "A's editor holds \""
                      << demo()
                             .PageValues(kA, QStringLiteral("editor"), QStringLiteral("document.body.innerText"))
                             .join(QLatin1Char('|'))
                             .toStdString()
                      << "\" instead of the text\n";
            return {};
        }
        clickAt(chat.id, at.send());
        return chat;
    }

    // A writes the text to 张三 in the portal's box and sends it with the box's button; what failed,
    // or empty once the servers passed it on.
    QString sendInPortal(const QString& text) {
        const QString portal = QStringLiteral("/vantrel/default/portal");
        const QString main = mainWindow(kA);
        // Below the main window's header, on the portal.
        const QPoint onPortal(150, 400);
        if (!pair().ClickInPage(kA, main, portal,
                                QStringLiteral("document.querySelector('#tree li[data-uid=\"1001\"] .name')"),
                                onPortal))
            return QStringLiteral("no 张三 in A's tree");
        const QString box = QStringLiteral("document.getElementById('page-text')");
        const QString passedOn = QStringLiteral("oa page message 1000 -> 1001");
        const int before = demo().LogCount(passedOn);
        bool held = false;
        for (int attempt = 0; attempt < 3 && !held; ++attempt) {
            pair().ClickInPage(kA, main, portal, box, onPortal);
            xdotool({"key", "ctrl+a", "BackSpace"});
            xdotool({"type", "--delay", "40", text});
            held = demo().PageShows(
                kA, portal, box + QStringLiteral(".value"), [&](const QString& v) { return v == text; }, 5000);
        }
        if (!held)
            return QStringLiteral("the portal's box never held ") + text;
        // The page empties its box when it sends; a click lost on a busy X server leaves the text there.
        bool sent = false;
        for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
            if (!pair().ClickInPage(kA, main, portal, QStringLiteral("document.getElementById('page-send')"), onPortal))
                return QStringLiteral("no send button in A's portal");
            sent = demo().PageShows(
                kA, portal, box + QStringLiteral(".value"), [](const QString& v) { return v.isEmpty(); }, 5000);
        }
        if (!sent)
            return QStringLiteral("the portal's send button never took ") + text;
        if (!waitUntil([&] { return demo().LogCount(passedOn) == before + 1; }, 20000))
            return QStringLiteral("the portal did not send ") + text;
        return {};
    }

    // Opens the demo group with a double-click on its line in the portal's tree, as the portal
    // tells a person to; the group window, or an empty one.
    ShownWindow openGroupFromPortal(int i) {
        const QString portal = QStringLiteral("/vantrel/default/portal");
        const std::optional<QPoint> origin = pair().PageOrigin(i, mainWindow(i), portal, QPoint(150, 400));
        const QJsonObject line =
            QJsonDocument::fromJson(demo()
                                        .PageValues(i, portal,
                                                    QStringLiteral("JSON.stringify(document.querySelector("
                                                                   "'li.group').getBoundingClientRect())"))
                                        .value(0)
                                        .toUtf8())
                .object();
        if (!origin || line.isEmpty())
            return {};
        const QPoint at = *origin + QPoint(line.value(QStringLiteral("x")).toInt() + 40,
                                           line.value(QStringLiteral("y")).toInt() +
                                               line.value(QStringLiteral("height")).toInt() / 2);
        clickAt(mainWindow(i), at, 2);
        return pair().WindowNamed(i, kGroupName, 30000);
    }

    // The call panel's buttons, in the middle of the right side panel: cancel and accept on the
    // upper row, reject and hang-up on the row under it.
    // B's chat window with A, which an offer brings up by itself, moved to where the rows click it.
    ShownWindow bsChatWithTheOffer() {
        const ShownWindow chatB = pair().WindowNamed(kB, QString::fromUtf8(kNames[kA]), 30000);
        if (!chatB.isEmpty()) {
            xdotool({"windowmove", chatB.id, "640", "300"});
            waitUntil([&] { return e2e::windowRect(chatB.id).topLeft() == QPoint(640, 300); }, 10000);
        }
        return chatB;
    }
    // The save link of the newest offer block in a chat display that names the file.
    static QString saveLinkOf(const QString& name) {
        return QStringLiteral("[...document.querySelectorAll('a')].filter(a => /^IDSAVE[0-9]+$/.test(a.id) && "
                              "a.parentElement.innerText.includes('%1')).pop()")
            .arg(name);
    }
    bool bShowsTheOffer(const QString& saveLink) {
        return demo().PageShows(
            kB, QStringLiteral("display"), QStringLiteral("String(!!(%1))").arg(saveLink),
            [](const QString& v) { return v == QLatin1String("true"); }, 30000);
    }

    static QPoint callButton(const ShownWindow& chat, bool lower) {
        return QPoint(e2e::windowRect(chat.id).width() - 8 - 100, 101 + (lower ? 248 : 215));
    }

    // Whether the call panel's green receiver shows above its status line; the side panel left
    // after a call has none.
    static bool callPanelShown(const ShownWindow& chat) {
        xdotool({"windowraise", chat.id});
        const QRect window = e2e::windowRect(chat.id);
        const QImage shot = e2e::grabScreen(QRect(window.right() - 180, window.top() + 101, 180, 150));
        int green = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                green += c.green() > 150 && c.red() < 120 && c.blue() < 120;
            }
        return green > 200;
    }

    static inline std::unique_ptr<testsupport::PulseServer> s_audio;
    static inline std::unique_ptr<testsupport::FileManagerBus> s_fileManager;
    static inline QString s_bOpened;
    static inline std::unique_ptr<e2e::ProgramPair> s_pair;
    static inline QString s_failure;
};

// Each entry below a folder by its relative path: "/" for a folder, else the MD5 of the file's
// bytes; a file alone is the one entry ".". Empty when nothing is there.
QMap<QString, QByteArray> treeOf(const QString& root) {
    const auto md5 = [](const QString& path) {
        QFile f(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result().toHex() : QByteArray("unreadable");
    };
    QMap<QString, QByteArray> tree;
    if (QFileInfo(root).isFile())
        tree[QStringLiteral(".")] = md5(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree[QDir(root).relativeFilePath(path)] = QFileInfo(path).isDir() ? QByteArray("/") : md5(path);
    }
    return tree;
}

// Bytes that differ from offset to offset, so a chunk in the wrong place shows.
QByteArray varied(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A folder to send: a file, an empty file, a file two subfolders down, and an empty subfolder
// that the sender's scan reaches last. The scan takes the file system's order, so empty
// subfolders are added under new names until one of them comes last.
bool makeFolderToSend(const QString& root) {
    if (!QDir().mkpath(root + QStringLiteral("/nested/inner")) ||
        !writeFile(root + QStringLiteral("/readme.txt"), varied(3000, 7)) ||
        !writeFile(root + QStringLiteral("/empty.txt"), {}) ||
        !writeFile(root + QStringLiteral("/nested/inner/deep.bin"), varied(300000, 11)))
        return false;
    for (int n = 0; n < 64; ++n) {
        QDir().mkpath(root + QStringLiteral("/last-%1").arg(n));
        ChilrenFileItemArray entries;
        ScanFolderEntries(entries, root, root);
        if (entries.GetCount() > 0 && entries.GetAt(entries.GetCount() - 1)->IsFolder())
            return true;
    }
    return false;
}

QString displayText() {
    return QStringLiteral("document.body.innerText");
}

// Whether `first` comes before `second` in the value.
bool inOrder(const QString& value, const QString& first, const QString& second) {
    const qsizetype a = value.indexOf(first), b = value.indexOf(second);
    return a >= 0 && b > a;
}

// Whether a line of the value names `first` and then says `second`: a transfer block's state.
bool onOneLine(const QString& value, const QString& first, const QString& second) {
    return value.contains(QRegularExpression(QRegularExpression::escape(first) + QStringLiteral("[^\\n]*") +
                                             QRegularExpression::escape(second)));
}

// A picture in four blocks of the pattern colours in that turn, as the test's pattern window
// shows them, so that findPattern finds it again.
QImage patternPicture(const QSize& size, int turn) {
    QImage picture(size, QImage::Format_RGB32);
    const int bw = size.width() / 2, bh = size.height() / 2;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, e2e::PatternColour(turn, (x >= bw ? 1 : 0) + (y >= bh ? 2 : 0)).rgb());
    return picture;
}

bool samePixels(const QImage& a, const QImage& b) {
    return !a.isNull() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// How many pixels of the area are the user card's online green, RGB(0, 121, 0), or near it.
int onlineGreenIn(const QRect& area) {
    const QImage image = e2e::grabScreen(area);
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            green += c.red() < 60 && c.green() > 90 && c.green() < 160 && c.blue() < 60;
        }
    return green;
}

TEST_F(E2eTwoClients, ATextEachWayIsShownInBothDisplaysAndTheHistoryAndStoredOnce) {
    // A finds 张三 by his initials and opens the chat from the result line.
    const ShownWindow chatA = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8(kNames[kB]));
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    xdotool({"windowmove", chatA.id, "0", "300"});
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    waitUntil([&] { return e2e::windowRect(chatA.id).topLeft() == QPoint(0, 300); }, 10000);

    // A → B with the send button. The editor, the displays and the history draw the text's
    // Chinese in the face the windows draw Chinese in, and its Latin letters with it (not in the
    // engine's Latin serif face).
    ASSERT_TRUE(typeIntoEditor(kA, chatA.id, atA.text(), kToB)) << "the editor never held the typed text";
    QMap<QString, int> faces;
    EXPECT_TRUE(drawnInTheWindowsFace(kA, QStringLiteral("editor"), kToB, faces)) << facesText(faces);
    clickAt(chatA.id, atA.send());
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 21 text 1000 -> 1001 .* delivered"), 20000));
    EXPECT_TRUE(demo().PageShows(kA, QStringLiteral("display"), displayText(),
                                 [](const QString& v) { return v.contains(kToB); }));

    // B is told of it in the portal's tree, and opens the chat the same way.
    EXPECT_TRUE(
        demo().PageShows(kB, QStringLiteral("/vantrel/default/portal"),
                         QStringLiteral("(document.querySelector('li[data-uid=\"1000\"] .badge') || {}).textContent"),
                         [](const QString& v) { return v == QString::fromUtf8("新消息"); }))
        << "B's tree shows no new message from A";
    const ShownWindow chatB = pair().OpenChatBySearch(kB, QStringLiteral("ysyh"), QString::fromUtf8(kNames[kA]));
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    // Room on the screen for the side panels that widen it.
    xdotool({"windowmove", chatB.id, "400", "300"});
    const ChatWindowPlaces atB{chatB.rect.width(), chatB.rect.height()};
    waitUntil([&] { return e2e::windowRect(chatB.id).topLeft() == QPoint(400, 300); }, 10000);
    EXPECT_TRUE(demo().PageShows(kB, QStringLiteral("display"), displayText(), [](const QString& v) {
        return v.contains(kToB);
    })) << "B's chat window does not show A's text";

    // B → A with the send key (Ctrl+Enter unless the settings say Enter).
    ASSERT_TRUE(typeIntoEditor(kB, chatB.id, atB.text(), kToA)) << "the editor never held the typed text";
    xdotool({"key", "ctrl+Return"});
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 21 text 1001 -> 1000 .* delivered"), 20000));
    for (int i : {kA, kB})
        EXPECT_TRUE(demo().PageShows(i, QStringLiteral("display"), displayText(),
                                     [](const QString& v) { return inOrder(v, kToB, kToA); }))
            << "the display of program " << i << " does not show both texts in order";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        xdotool({"windowraise", chat.id});
        e2e::saveScreenshot(QStringLiteral("two-clients-chat-%1").arg(i ? 'b' : 'a'), e2e::windowRect(chat.id));
        EXPECT_TRUE(drawnInTheWindowsFace(i, QStringLiteral("display"), kToB, faces))
            << "program " << i << ": " << facesText(faces);
    }

    // The history button of each chat window opens the history browser with both texts, each
    // under its sender's name.
    for (const auto& [i, chat, at] : {std::tuple{kA, chatA, atA}, std::tuple{kB, chatB, atB}}) {
        SCOPED_TRACE(i == kA ? "program A" : "program B");
        clickAt(chat.id, at.history());
        EXPECT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() > at.w; }, 20000));
        EXPECT_TRUE(demo().PageShows(i, QStringLiteral("history"),
                                     QStringLiteral("document.getElementById('HISTORY').innerText"),
                                     [](const QString& v) {
                                         return inOrder(v, QString::fromUtf8(kNames[kA]), kToB) &&
                                                inOrder(v, kToB, QString::fromUtf8(kNames[kB])) &&
                                                inOrder(v, QString::fromUtf8(kNames[kB]), kToA);
                                     }))
            << demo()
                   .PageValues(i, QStringLiteral("history"), QStringLiteral("document.body.innerText"))
                   .join('|')
                   .toStdString();
        EXPECT_TRUE(drawnInTheWindowsFace(i, QStringLiteral("history"), kToB, faces)) << facesText(faces);
        xdotool({"windowraise", chat.id});
        e2e::saveScreenshot(QStringLiteral("two-clients-history-%1").arg(i ? 'b' : 'a'), e2e::windowRect(chat.id));
    }

    // Each program stored each text once, as sent or as received; the server's resends of a text
    // not yet acknowledged left no second row.
    for (int i : {kA, kB}) {
        const int peer = kUids[1 - i];
        const QList<HistoryRow> rows =
            historyRows(demo().Prog(i) + QStringLiteral("vantrelPro%1.db").arg(kUids[i]), peer);
        for (const auto& [text, sentByA] : {std::pair{kToB, true}, std::pair{kToA, false}}) {
            const int sent = (i == kA) == sentByA ? 1 : 0;
            const auto holds = [&](const HistoryRow& r) { return r.content.contains(text); };
            EXPECT_EQ(std::count_if(rows.begin(), rows.end(), holds), 1)
                << "program " << i << ", " << text.toStdString();
            const auto row = std::find_if(rows.begin(), rows.end(), holds);
            if (row != rows.end()) {
                EXPECT_EQ(row->submit, sent) << "program " << i << ", " << text.toStdString();
            }
        }
    }

    // Each program signed in to the messaging server once.
    EXPECT_EQ(demo().LogCount(QStringLiteral("udp type 1 login accepted: demo ")), 1);
    EXPECT_EQ(demo().LogCount(QStringLiteral("udp type 1 login accepted: zhang ")), 1);

    // The history button closes the browser again; the caption's close button hides the window.
    for (const auto& [i, chat, at] : {std::tuple{kA, chatA, atA}, std::tuple{kB, chatB, atB}}) {
        const QString id = chat.id;
        const int opened = e2e::windowRect(id).width();
        clickAt(id, at.history());
        EXPECT_TRUE(waitUntil([&] { return e2e::windowRect(id).width() < opened; }, 20000)) << "program " << i;
        clickAt(id, QPoint(e2e::windowRect(id).width() - 21, 10));
        EXPECT_TRUE(e2e::waitGone(pid(i), id)) << "program " << i;
    }
}

// A pastes a picture into the chat editor and sends it, then a screen capture of the test's own
// pattern window: each shows in B's display as a picture, with the pixels A sent, both in the
// file B fetched from the server and on B's screen. Last a picture taller than B's display: B's
// display ends at its bottom once it has loaded.
TEST_F(E2eTwoClients, APastedPictureAndAScreenCaptureFromAShowInBsDisplayWithTheirPixels) {
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    ASSERT_FALSE(xclip.isEmpty()) << "xclip puts the picture on the clipboard";
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ShownWindow chatB = openChatAt(kB, 640);
    // Closed however the row ends: a chat of B's with A left open would take the texts that later
    // rows send to B as pop-ups.
    const auto closeChats = qScopeGuard([&] {
        for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
            if (chat.isEmpty() || !pair().Shown(i, chat.id))
                continue;
            const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
            clickAt(chat.id, at.exit());
            EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
        }
    });
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};

    // The pictures from the peer (i: the receiver) or to it (the sender) that a display shows:
    // each one's file as the page names it, with its size once it has loaded.
    const auto pictures = [&](int i, int folderUid) {
        const QString script =
            QStringLiteral("JSON.stringify([...document.images].filter(e => /users.%1.images./.test("
                           "e.getAttribute('src') || '')).map(e => [e.getAttribute('src'), e.complete ? "
                           "e.naturalWidth : 0, e.complete ? e.naturalHeight : 0]))")
                .arg(folderUid);
        QList<std::pair<QString, QSize>> shown;
        for (const QString& page : demo().PageValues(i, QStringLiteral("display"), script))
            for (const QJsonValue& v : QJsonDocument::fromJson(page.toUtf8()).array()) {
                const QJsonArray p = v.toArray();
                QString path = p[0].toString();
                if (path.startsWith(QLatin1String("file:")))
                    path = QUrl(path).toLocalFile();
                shown.append({path, QSize(p[1].toInt(), p[2].toInt())});
            }
        return shown;
    };
    // Sends what A's editor holds once it shows a picture; the files of the newest picture that
    // A's and B's displays then show, loaded (and of the size, when one is given), or empty ones.
    const auto sendPicture = [&](const std::optional<QSize>& size) -> std::pair<QString, QString> {
        const qsizetype sentBefore = pictures(kA, kUids[kB]).size(), receivedBefore = pictures(kB, kUids[kA]).size();
        if (!demo().PageShows(kA, QStringLiteral("editor"), QStringLiteral("String(document.images.length)"),
                              [](const QString& v) { return v.toInt() > 0; }))
            return {};
        clickAt(chatA.id, atA.send());
        std::pair<QString, QString> files;
        for (const auto& [i, folder, before, file] : {std::tuple{kA, kUids[kB], sentBefore, &files.first},
                                                      std::tuple{kB, kUids[kA], receivedBefore, &files.second}})
            waitUntil(
                [&, i = i, folder = folder, before = before, file = file] {
                    const auto shown = pictures(i, folder);
                    if (shown.size() <= before || shown.last().second.isEmpty() ||
                        (size && shown.last().second != *size))
                        return false;
                    *file = shown.last().first;
                    return true;
                },
                30000);
        return files;
    };
    // Where B's screen shows the pattern of that size and turn in B's chat window, if it does.
    const auto onBsScreen = [&](const QSize& size, int turn) {
        xdotool({"windowraise", chatB.id});
        std::optional<QPoint> at;
        waitUntil(
            [&] { return (at = e2e::findPattern(e2e::grabScreen(e2e::windowRect(chatB.id)), size, turn)).has_value(); },
            20000);
        return at;
    };

    // A picture on the clipboard, pasted into A's editor with Ctrl+V and sent; the files A's and
    // B's displays show, as sendPicture gives them.
    const auto pasteAndSend = [&](const QImage& picture, const QString& name) -> std::pair<QString, QString> {
        const QString file = demo().WorkFolder() + QLatin1Char('/') + name;
        if (!picture.save(file))
            return {};
        QProcess clipboard;
        clipboard.setProcessChannelMode(QProcess::MergedChannels);
        clipboard.start(xclip, {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), file});
        QByteArray said;
        if (!waitUntil([&] { return (said += clipboard.readAll()).contains("Waiting"); }, 10000)) {
            std::cerr << "xclip says: " << said.toStdString() << "\n";
            return {};
        }
        // Keys go to the window that holds the X focus, and there is no window manager: a click
        // moves it only once the program took the click, which on a busy machine may be after the
        // keys that follow it went to the window that had it (B's chat, opened last). A's chat is
        // given the focus first, and the paste is tried again until A's editor holds the picture.
        const QString images = QStringLiteral("String(document.images.length)");
        const int held = demo().PageValues(kA, QStringLiteral("editor"), images).value(0).toInt();
        bool pasted = false;
        for (int attempt = 0; attempt < 3 && !pasted; ++attempt) {
            xdotool({"windowraise", chatA.id});
            xdotool({"windowfocus", "--sync", chatA.id});
            clickAt(chatA.id, atA.text());
            xdotool({"key", "ctrl+v"});
            pasted = demo().PageShows(
                kA, QStringLiteral("editor"), images, [&](const QString& v) { return v.toInt() > held; }, 10000);
        }
        const auto files = pasted ? sendPicture(picture.size()) : std::pair<QString, QString>{};
        clipboard.kill();
        clipboard.waitForFinished(5000);
        return files;
    };
    const QSize pastedSize(160, 100);
    const QImage pasted = patternPicture(pastedSize, 2);
    const auto [pastedAtA, pastedAtB] = pasteAndSend(pasted, QStringLiteral("pasted.png"));
    ASSERT_FALSE(pastedAtB.isEmpty()) << "B's display shows no picture from A\n"
                                      << e2e::readAll(demo().Log()).right(2000).toStdString();
    EXPECT_TRUE(demo().LogShows(QStringLiteral("oa upload 1000 -> 1001: \\d+ bytes, attachment \\d+"), 5000));
    EXPECT_TRUE(samePixels(QImage(pastedAtB), pasted)) << pastedAtB.toStdString();
    EXPECT_TRUE(samePixels(QImage(pastedAtA), pasted)) << pastedAtA.toStdString();
    EXPECT_TRUE(onBsScreen(pastedSize, 2)) << "B's screen does not show the picture";
    e2e::saveScreenshot(QStringLiteral("two-clients-picture-b"), e2e::windowRect(chatB.id));

    // A screen capture of the pattern window right of A's chat, dragged on the capture overlay
    // with a margin around it and finished with the overlay's first button. The window lies in
    // the gap between A's chat and B's, where no window of either program can cover it.
    const QRect place(atA.w + 20, 330, 100, 100);
    ASSERT_LT(place.right() + 12, e2e::windowRect(chatB.id).left()) << "the pattern does not fit between the chats";
    auto pattern = std::make_unique<e2e::PatternWindow>(place);
    ASSERT_TRUE(pattern->IsShown()) << "the test's own window did not show";
    // On the screen, before the capture takes it: a chat window raised by a late arrival would
    // cover it.
    ASSERT_TRUE(waitUntil(
        [&] {
            pattern->Raise();
            return e2e::findPattern(e2e::grabScreen(place), place.size(), 0).has_value();
        },
        10000))
        << "the screen never showed the test's own window";
    const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
    clickAt(chatA.id, atA.editor(324));
    // Over the whole screen: the button's tooltip is a new window too.
    const ShownWindow overlay = e2e::waitForWindow(pid(kA), [&](const ShownWindow& w) {
        return w.rect.topLeft() == QPoint(0, 0) && w.rect.width() >= 1280 &&
               std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
    });
    ASSERT_FALSE(overlay.isEmpty()) << "A's capture button showed no overlay";
    // The overlay shows the screen as it was: the window itself may go.
    pattern.reset();
    const auto xy = [](const QPoint& p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    const QPoint from = place.topLeft() - QPoint(12, 12), to = place.bottomRight() + QPoint(12, 12);
    xdotool(QStringList{"mousemove"} + xy(from));
    xdotool({"mousedown", "1"});
    xdotool(QStringList{"mousemove"} + xy((from + to) / 2));
    xdotool(QStringList{"mousemove"} + xy(to));
    xdotool({"mouseup", "1"});
    e2e::saveScreenshot(QStringLiteral("two-clients-capture-overlay"), QRect(0, 0, to.x() + 40, to.y() + 40));
    xdotool(QStringList{"mousemove"} + xy(to + QPoint(-20, 16)) + QStringList{"click", "1"});
    ASSERT_TRUE(e2e::waitGone(pid(kA), overlay.id)) << "the overlay's finish button left it open";
    const auto [capturedAtA, capturedAtB] = sendPicture(std::nullopt);
    ASSERT_FALSE(capturedAtB.isEmpty()) << "B's display shows no capture from A";
    const QImage captured(capturedAtA);
    // Which of the programs' windows lie over the pattern's place now: one raised late would
    // have hidden the pattern from the capture.
    const auto over = [&] {
        QStringList lines;
        for (int i : {kA, kB})
            for (const ShownWindow& w : e2e::shownWindows(pid(i)))
                if (w.rect.intersects(place))
                    lines << QStringLiteral("program %1: \"%2\" at %3,%4 %5x%6")
                                 .arg(i)
                                 .arg(w.name)
                                 .arg(w.rect.x())
                                 .arg(w.rect.y())
                                 .arg(w.rect.width())
                                 .arg(w.rect.height());
        return lines.join(QLatin1Char('\n')).toStdString();
    };
    // What the capture holds, for a failure on a machine that keeps only the log: its size and the
    // colours on a 5 by 5 grid.
    const auto described = [](const QImage& image) {
        QStringList grid;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                grid << image.pixelColor(image.width() * (2 * x + 1) / 10, image.height() * (2 * y + 1) / 10).name();
        return QStringLiteral("%1x%2: %3").arg(image.width()).arg(image.height()).arg(grid.join(QLatin1Char(' ')));
    };
    EXPECT_TRUE(e2e::findPattern(captured, place.size(), 0))
        << "A's capture does not hold the pattern window; windows over its place:\n"
        << over() << "\nthe capture, " << described(captured).toStdString();
    EXPECT_TRUE(samePixels(QImage(capturedAtB), captured)) << capturedAtB.toStdString();
    EXPECT_TRUE(onBsScreen(place.size(), 0)) << "B's screen does not show the capture";
    e2e::saveScreenshot(QStringLiteral("two-clients-capture-b"), e2e::windowRect(chatB.id));

    // A picture taller than B's display: once it has loaded, B's display ends at its bottom, as it
    // follows the newest message while B has not scrolled up.
    const auto [tallAtA, tallAtB] = pasteAndSend(patternPicture(QSize(120, 420), 1), QStringLiteral("tall.png"));
    ASSERT_FALSE(tallAtB.isEmpty()) << "B's display shows no tall picture from A";
    const QString end = QStringLiteral("(function (b) { return [b.scrollTop + b.clientHeight, b.scrollHeight]; })"
                                       "(document.getElementById('DISPLAY_ITEMS')).join(' ')");
    EXPECT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), end,
        [](const QString& v) {
            const QStringList seen = v.split(QLatin1Char(' '));
            return seen.size() == 2 && seen[0].toDouble() >= seen[1].toDouble() - 2;
        },
        10000))
        << "B's display stops above the end (shown, total): "
        << demo().PageValues(kB, QStringLiteral("display"), end).join('|').toStdString();
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-tall-picture-b"), e2e::windowRect(chatB.id));
}

// Presence as a person sees it. A's chat with 李四, who is not signed in: the peer's card in the
// member panel says so. 李四 signs in (a session of the test's own at the messaging server) and
// the card turns to the online green at once, not a minute later; he signs out and it turns back.
// B picks 忙碌 in his status menu: A's tree shows him busy, in red rather than green, until B
// picks 在线 again.
TEST_F(E2eTwoClients, TheChatCardFollowsAPeerWhoComesAndGoesAndTheTreeShowsWhoIsBusy) {
    const ShownWindow chat = pair().OpenChatBySearch(kA, QStringLiteral("ls"), QString::fromUtf8("李四"));
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 李四";
    xdotool({"windowmove", chat.id, "0", "300"});
    waitUntil([&] { return e2e::windowRect(chat.id).topLeft() == QPoint(0, 300); }, 10000);
    const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
    const auto width = [&] { return e2e::windowRect(chat.id).width(); };
    clickAt(chat.id, at.toggle(width()));
    ASSERT_TRUE(waitUntil([&] { return width() > at.w; }, 20000)) << "the strip opened no member panel";
    const auto card = [&] {
        const QRect window = e2e::windowRect(chat.id);
        return at.peerCard(window.width()).translated(window.topLeft());
    };
    // The card's state line, right of its picture.
    const auto stateLine = [&] { return QRect(card().topLeft() + QPoint(70, 48), QSize(126, 24)); };
    EXPECT_TRUE(waitUntil([&] { return onlineGreenIn(stateLine()) == 0; }, 20000)) << "李四 shows online";
    e2e::saveScreenshot(QStringLiteral("presence-card-offline"), e2e::windowRect(chat.id));

    CSetupData setup;
    ASSERT_EQ(setup.Load(demo().Prog(kA) + QStringLiteral("VantrelSetupFile.QN")), 1);
    QUdpSocket li;
    ASSERT_TRUE(li.bind(QHostAddress::LocalHost, 0));
    CPackLogin login;
    login.SetUserName(QStringLiteral("li"));
    login.SetPassword(QStringLiteral("li123"));
    login.SetVersion(2015.1209);
    li.writeDatagram(login.Serialize(), QHostAddress::LocalHost, quint16(setup.m_serverPort));
    ASSERT_TRUE(demo().LogShows(QStringLiteral("udp type 1 login accepted: li "), 20000));
    // Well within the card's own minute.
    EXPECT_TRUE(waitUntil([&] { return onlineGreenIn(stateLine()) > 10; }, 20000)) << "the card stays offline";
    e2e::saveScreenshot(QStringLiteral("presence-card-online"), e2e::windowRect(chat.id));
    CPackState logout;
    logout.SetType(PT_LOGOUT);
    logout.SetUid(uint32_t(kLiUid));
    li.writeDatagram(logout.Serialize(), QHostAddress::LocalHost, quint16(setup.m_serverPort));
    ASSERT_TRUE(demo().LogShows(QStringLiteral("logout of 1002, signed out"), 20000));
    EXPECT_TRUE(waitUntil([&] { return onlineGreenIn(stateLine()) == 0; }, 20000)) << "the card stays online";

    clickAt(chat.id, at.toggle(width()));
    EXPECT_TRUE(waitUntil([&] { return width() == at.w; }, 20000));
    clickAt(chat.id, at.exit());
    EXPECT_TRUE(e2e::waitGone(pid(kA), chat.id));

    // B's status button opens the status menu: 在线, 忙碌, 离开 from the top.
    const auto pickStatus = [&](int item) {
        const QList<ShownWindow> before = e2e::shownWindows(pid(kB));
        clickAt(mainWindow(kB), QPoint(61, 76));
        const ShownWindow menu = e2e::waitForWindow(pid(kB), [&](const ShownWindow& w) {
            return w.rect.height() >= 50 && w.rect.height() < 150 &&
                   std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
        });
        if (menu.isEmpty())
            return false;
        clickAt(menu.id, QPoint(menu.rect.width() / 2, menu.rect.height() * (2 * item + 1) / 6));
        return e2e::waitGone(pid(kB), menu.id);
    };
    // B's line in A's tree: its classes and the colour of its dot.
    const QString bsLine = QStringLiteral(
        "(() => { const li = document.querySelector('#tree li[data-uid=\"1001\"]'); return li ? li.className + '|' + "
        "getComputedStyle(li.querySelector('.dot')).backgroundColor + '|' + li.textContent : ''; })()");
    const QString portal = QStringLiteral("/vantrel/default/portal");
    const QString green = QStringLiteral("rgb(45, 164, 78)");
    ASSERT_TRUE(pickStatus(1)) << "B's status menu did not come and go";
    EXPECT_TRUE(demo().LogShows(QStringLiteral("oa status of 1001: 1"), 20000));
    EXPECT_TRUE(demo().PageShows(kA, portal, bsLine, [&](const QString& v) {
        return v.contains(QLatin1String(" busy")) && !v.contains(green) && v.contains(QString::fromUtf8("忙碌"));
    })) << demo().PageValues(kA, portal, bsLine).join('|').toStdString();
    xdotool({"windowraise", mainWindow(kA)});
    e2e::saveScreenshot(QStringLiteral("presence-tree-busy"), e2e::windowRect(mainWindow(kA)));
    ASSERT_TRUE(pickStatus(0)) << "B's status menu did not come and go";
    EXPECT_TRUE(demo().LogShows(QStringLiteral("oa status of 1001: 0"), 20000));
    EXPECT_TRUE(demo().PageShows(kA, portal, bsLine, [&](const QString& v) {
        return v.startsWith(QLatin1String("user on")) && !v.contains(QLatin1String(" busy")) && v.contains(green);
    })) << demo().PageValues(kA, portal, bsLine).join('|').toStdString();
}

// B edits his signature in his main window while A's chat with him is open: the signature line of
// A's chat, under his name, changes at once, not only at the chat's next opening.
TEST_F(E2eTwoClients, BsNewSignatureShowsInAsOpenChatAtOnce) {
    const ShownWindow chat = openChatAt(kA, 0);
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 张三";
    const auto line = [&] {
        xdotool({"mousemove", "0", "0"});
        xdotool({"windowraise", chat.id});
        const QRect w = e2e::windowRect(chat.id);
        return e2e::grabScreen(QRect(w.x() + 55, w.y() + 30, w.width() - 95, 14));
    };
    // The peer's card comes a moment after the window: the line settles first.
    QImage before;
    waitUntil(
        [&] {
            const QImage now = line();
            const bool settled = !before.isNull() && now == before;
            before = now;
            return settled;
        },
        10000);
    const QList<ShownWindow> was = e2e::shownWindows(pid(kB));
    // B's signature line under his name.
    clickAt(mainWindow(kB), QPoint(100, 58));
    const ShownWindow editor = pair().NewWindow(kB, was);
    ASSERT_FALSE(editor.isEmpty()) << "B's signature line opened no editor";
    xdotool({"windowfocus", "--sync", editor.id});
    xdotool({"type", "--delay", "80", " e2e"});
    // OK at the bottom right: (w - 90, h - 35) to (w - 15, h - 6).
    clickAt(editor.id, QPoint(editor.rect.width() - 52, editor.rect.height() - 20));
    ASSERT_TRUE(demo().LogShows(QStringLiteral("signature of 1001: .* e2e"), 20000)) << "B sent no signature";
    EXPECT_TRUE(waitUntil([&] { return line() != before; }, 10000)) << "A's chat shows the old signature";
    e2e::saveScreenshot(QStringLiteral("two-clients-new-signature"), e2e::windowRect(chat.id));
    clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
    EXPECT_TRUE(e2e::waitGone(pid(kA), chat.id));
    // B's portal offers the new signature for sharing; its back link shows the tree again.
    const QString portal = QStringLiteral("/vantrel/default/portal");
    const QString back = QStringLiteral("document.getElementById('back')");
    if (demo().PageShows(
            kB, portal, QStringLiteral("String(!document.getElementById('module').hidden)"),
            [](const QString& v) { return v == QLatin1String("true"); }, 5000))
        pair().ClickInPage(kB, mainWindow(kB), portal, back, QPoint(150, 400));
    EXPECT_TRUE(demo().PageShows(kB, portal, QStringLiteral("String(document.getElementById('module').hidden)"),
                                 [](const QString& v) { return v == QLatin1String("true"); }))
        << "B's portal stays on the shared signature";
}

// The send button of an empty editor offers the quick replies: the built-in ones come in the
// program's language (English here), and the one picked goes out as shown.
TEST_F(E2eTwoClients, TheBuiltInQuickRepliesComeInTheProgramsLanguage) {
    const ShownWindow chat = openChatAt(kA, 0);
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
    const int sent = demo().LogCount(QStringLiteral("udp type 21 text 1000 -> 1001"));
    const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
    clickAt(chat.id, at.text());
    xdotool({"key", "ctrl+a", "BackSpace"});
    clickAt(chat.id, at.send());
    const ShownWindow menu = pair().NewWindow(kA, before, 20);
    ASSERT_FALSE(menu.isEmpty()) << "the send button offered no quick replies";
    e2e::saveScreenshot(QStringLiteral("two-clients-quick-replies"), e2e::windowRect(chat.id).united(menu.rect));
    // The first phrase.
    xdotool({"key", "Down"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(
        waitUntil([&] { return demo().LogCount(QStringLiteral("udp type 21 text 1000 -> 1001")) > sent; }, 20000))
        << "no phrase went out";
    EXPECT_TRUE(pair().DisplayHas(kA, QStringLiteral("Yes, fine")))
        << demo().PageValues(kA, QStringLiteral("display"), displayText()).join('|').right(300).toStdString();
    clickAt(chat.id, at.exit());
    EXPECT_TRUE(e2e::waitGone(pid(kA), chat.id));
}

// A writes ten messages to 张三 in the portal's box. They land in both histories, as sent by A and
// as received by B; A's history button then shows them with the panel scrolled to its end.
TEST_F(E2eTwoClients, MessagesWrittenInThePortalLandInBothHistoriesAndTheHistoryOpensAtItsEnd) {
    const QString main = mainWindow(kA);
    for (int n = 1; n <= 10; ++n) {
        const QString failed = sendInPortal(QStringLiteral("page line %1").arg(n));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    e2e::saveScreenshot(QStringLiteral("two-clients-portal-message"), e2e::windowRect(main));

    // Each kept once by each program, as sent by A and as received by B.
    for (int i : {kA, kB}) {
        const QString file = demo().Prog(i) + QStringLiteral("vantrelPro%1.db").arg(kUids[i]);
        const auto rowsOf = [&](const QString& text) {
            QList<HistoryRow> found;
            for (const HistoryRow& r : historyRows(file, kUids[1 - i]))
                if (r.content.contains(text + QStringLiteral("<")))
                    found << r;
            return found;
        };
        EXPECT_TRUE(waitUntil([&] { return rowsOf(QStringLiteral("page line 10")).size() == 1; }, 20000))
            << "program " << i << " did not keep the last message";
        for (int n = 1; n <= 10; ++n) {
            const QList<HistoryRow> rows = rowsOf(QStringLiteral("page line %1").arg(n));
            ASSERT_EQ(rows.size(), 1) << "program " << i << ", message " << n;
            EXPECT_EQ(rows[0].submit, i == kA ? 1 : 0) << "program " << i << ", message " << n;
        }
    }

    // A's history button shows the messages, the last one in view.
    const ShownWindow chat = openChatAt(kA, 0);
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
    clickAt(chat.id, at.history());
    EXPECT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() > at.w; }, 20000));
    EXPECT_TRUE(demo().PageShows(kA, QStringLiteral("history"),
                                 QStringLiteral("(function (e) { return e.innerText.indexOf('page line 10') >= 0 && "
                                                "e.scrollHeight > e.clientHeight && "
                                                "e.scrollTop + e.clientHeight >= e.scrollHeight - 1; })"
                                                "(document.getElementById('HISTORY'))"),
                                 [](const QString& v) { return v == QStringLiteral("true"); }))
        << demo()
               .PageValues(kA, QStringLiteral("history"),
                           QStringLiteral("(function (e) { return [e.scrollTop, e.clientHeight, e.scrollHeight]"
                                          ".join(' '); })(document.getElementById('HISTORY'))"))
               .join('|')
               .toStdString();
    xdotool({"windowraise", chat.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-history-at-end"), e2e::windowRect(chat.id));
    const int opened = e2e::windowRect(chat.id).width();
    clickAt(chat.id, at.history());
    EXPECT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() < opened; }, 20000));
    clickAt(chat.id, QPoint(e2e::windowRect(chat.id).width() - 21, 10));
    EXPECT_TRUE(e2e::waitGone(pid(kA), chat.id));
}

// A's chat with 张三 is open, its history panel opened once and closed again; A then writes to
// him in the portal's box. The message is in A's database, and the history panel, opened again,
// shows it: it shows what the database holds, not what it showed last time.
TEST_F(E2eTwoClients, APortalMessageIsInTheHistoryOfAnOpenChatWhenItOpensAgain) {
    const ShownWindow chat = openChatAt(kA, 0);
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
    const QString history = QStringLiteral("document.getElementById('HISTORY').innerText");
    clickAt(chat.id, at.history());
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() > at.w; }, 20000));
    ASSERT_TRUE(demo().PageShows(kA, QStringLiteral("history"), QStringLiteral("document.readyState"),
                                 [](const QString& v) { return v == QLatin1String("complete"); }));
    const int opened = e2e::windowRect(chat.id).width();
    clickAt(chat.id, at.history());
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() < opened; }, 20000));

    const QString text = QStringLiteral("portal while the chat is open");
    const QString failed = sendInPortal(text);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    const QString file = demo().Prog(kA) + QStringLiteral("vantrelPro%1.db").arg(kUids[kA]);
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<HistoryRow> rows = historyRows(file, kUids[kB]);
            return std::any_of(rows.begin(), rows.end(), [&](const HistoryRow& r) { return r.content.contains(text); });
        },
        20000))
        << "A did not keep the message";

    clickAt(chat.id, at.history());
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() > at.w; }, 20000));
    EXPECT_TRUE(
        demo().PageShows(kA, QStringLiteral("history"), history, [&](const QString& v) { return v.contains(text); }))
        << "A's history shows: "
        << demo().PageValues(kA, QStringLiteral("history"), history).join('|').right(600).toStdString();
    xdotool({"windowraise", chat.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-history-after-portal"), e2e::windowRect(chat.id));
    clickAt(chat.id, at.history());
    EXPECT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() < opened; }, 20000));
    clickAt(chat.id, QPoint(e2e::windowRect(chat.id).width() - 21, 10));
    EXPECT_TRUE(e2e::waitGone(pid(kA), chat.id));
}

// A texts 张三, who then heads the recent contacts in A's portal; A ends and starts again, and at
// the new sign-in the portal lists him again, read from what the last sign-in stored.
TEST_F(E2eTwoClients, ARecentContactOfOneSignInIsListedByThePortalAtTheNext) {
    const QString portal = QStringLiteral("/vantrel/default/portal");
    const QString recent = QStringLiteral("(document.querySelector('#recent li.recent') || {}).textContent");
    const auto firstIsB = [](const QString& v) { return v == QString::fromUtf8(kNames[kB]); };
    const ShownWindow chat = sendFromAToB(QStringLiteral("recent 1"));
    ASSERT_FALSE(chat.isEmpty()) << "A sent no text to 张三";
    EXPECT_TRUE(demo().PageShows(kA, portal, recent, firstIsB)) << "A's portal does not list 张三 first";
    clickAt(chat.id, QPoint(e2e::windowRect(chat.id).width() - 21, 10));
    EXPECT_TRUE(e2e::waitGone(pid(kA), chat.id));

    const QString failed = pair().Restart(kA);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << "\n" << demo().ClientLog(kA).right(3000).toStdString();
    EXPECT_TRUE(demo().PageShows(kA, portal, recent, firstIsB))
        << "after the new sign-in A's portal lists: "
        << demo()
               .PageValues(kA, portal, QStringLiteral("document.getElementById('recent').innerText"))
               .join('|')
               .toStdString();
    xdotool({"windowraise", mainWindow(kA)});
    e2e::saveScreenshot(QStringLiteral("two-clients-recent-after-restart"), e2e::windowRect(mainWindow(kA)));
}

TEST_F(E2eTwoClients, EveryToolButtonOfTheGroupWindowHasItsEffect) {
    const QString db = demo().Prog(kA) + QStringLiteral("vantrelPro1000.db");
    const QString settingsFile = demo().Prog(kA) + QStringLiteral("VantrelSetupFile.QN");
    const auto settings = [&] {
        CSetupData s;
        s.Load(settingsFile);
        return s;
    };
    const QString messageList = QStringLiteral("/vantrel/group/MsgList/MSG_GROUP_ID/%1").arg(kGroupId);
    const QString historyPage = QStringLiteral("/vantrel/group/MsgHistory/MSG_GROUP_ID/%1").arg(kGroupId);
    const QString memberPage = QStringLiteral("/vantrel/group/UserList/MSG_GROUP_ID/%1").arg(kGroupId);
    const QString visibility = QStringLiteral("document.visibilityState");

    // B opens the group first: its window is open when A's message comes.
    const ShownWindow groupB = openGroupFromPortal(kB);
    ASSERT_FALSE(groupB.isEmpty()) << "B opened no group window";
    xdotool({"windowmove", groupB.id, "600", "420"});

    const ShownWindow group = openGroupFromPortal(kA);
    ASSERT_FALSE(group.isEmpty()) << "A opened no group window";
    xdotool({"windowmove", group.id, "0", "20"});
    waitUntil([&] { return e2e::windowRect(group.id).topLeft() == QPoint(0, 20); }, 10000);
    const QString g = group.id;
    // The window opens with the member panel beside the messages.
    const int base = group.rect.width() - 200;
    const int height = group.rect.height();
    const auto width = [&] { return e2e::windowRect(g).width(); };
    const auto at = [&] { return GroupPlaces{width(), height, width() - base}; };
    // The server's pages: the message list, the member list and the notice.
    for (const QString& page :
         {messageList, memberPage, historyPage, QStringLiteral("/vantrel/group/Remark/GROUP_ID/%1").arg(kGroupId)})
        EXPECT_TRUE(demo().LogShows(QStringLiteral("http GET ") + QRegularExpression::escape(page), 20000))
            << page.toStdString();
    EXPECT_TRUE(demo().PageShows(kA, messageList, displayText(),
                                 [](const QString& v) { return v == QString::fromUtf8("还没有消息。"); }));
    EXPECT_TRUE(demo().PageShows(kA, memberPage, visibility, [](const QString& v) { return v == "visible"; }));
    xdotool({"windowraise", g});
    e2e::saveScreenshot(QStringLiteral("two-clients-group-window"), e2e::windowRect(g));

    // A menu or dialog of the program comes up; it is closed with Esc, or by the close given.
    const auto opensWindow = [&](const QPoint& where, std::function<void(const ShownWindow&)> close) {
        const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
        clickAt(g, where);
        const ShownWindow shown = e2e::waitForNewWindow(pid(kA), before);
        EXPECT_FALSE(shown.isEmpty()) << "nothing opened";
        if (shown.isEmpty())
            return;
        if (close) {
            close(shown);
        } else {
            xdotool({"windowfocus", shown.id});
            xdotool({"key", "Escape"});
        }
        EXPECT_TRUE(e2e::waitGone(pid(kA), shown.id)) << "what opened did not go";
    };
    // A menu of two items: the item picked with the keys.
    const auto pickFromMenu = [&](const QPoint& where, int item) {
        opensWindow(where, [&](const ShownWindow&) {
            for (int i = 0; i <= item; ++i)
                xdotool({"key", "Down"});
            xdotool({"key", "Return"});
        });
    };
    const auto flags = [&] {
        const CSetupData s = settings();
        return std::tuple{s.m_fontBold, s.m_fontItalic, s.m_fontUnderline};
    };

    struct Row {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"attach (12300): a file dialog", [&] { opensWindow(at().tool(10), {}); }},
        {"message setup (13812): the prompting menu; each item is kept for the group",
         [&] {
             pickFromMenu(at().tool(70), 1);
             EXPECT_TRUE(waitUntil([&] { return groupState(db, kGroupId) == 1; }, 20000)) << "silent";
             pickFromMenu(at().tool(70), 0);
             EXPECT_TRUE(waitUntil([&] { return groupState(db, kGroupId) == 0; }, 20000)) << "prompt";
         }},
        {"send-key arrow (12501): the send-key menu; each item goes into the settings file",
         [&] {
             pickFromMenu(at().sendKey(), 0);
             EXPECT_TRUE(waitUntil([&] { return settings().m_sendKey == 32784; }, 20000)) << "Enter";
             pickFromMenu(at().sendKey(), 1);
             EXPECT_TRUE(waitUntil([&] { return settings().m_sendKey == 32783; }, 20000)) << "Ctrl+Enter";
         }},
        {"side-panel strip (32817): the member panel closes and opens again",
         [&] {
             clickAt(g, at().strip());
             EXPECT_TRUE(waitUntil([&] { return width() == base; }, 20000));
             clickAt(g, at().strip());
             EXPECT_TRUE(waitUntil([&] { return width() == base + 200; }, 20000));
         }},
        {"notice and introduction tabs (13502, 13501): the panel's text changes with each",
         [&] {
             const auto box = [&] { return e2e::grabScreen(at().box().translated(e2e::windowRect(g).topLeft())); };
             const QImage notice = box();
             clickAt(g, at().tab(1));
             EXPECT_TRUE(waitUntil([&] { return box() != notice; }, 20000)) << "introduction";
             const QImage introduction = box();
             clickAt(g, at().tab(0));
             EXPECT_TRUE(waitUntil([&] { return box() != introduction; }, 20000)) << "notice";
         }},
        {"history (12400): the history panel in place of the member panel, its page loaded afresh",
         [&] {
             const int loads = demo().LogCount(QStringLiteral("http GET ") + QRegularExpression::escape(historyPage));
             clickAt(g, at().editor(324, 82));
             EXPECT_TRUE(waitUntil([&] { return width() > base + 200; }, 20000));
             EXPECT_TRUE(waitUntil(
                 [&] {
                     return demo().LogCount(QStringLiteral("http GET ") + QRegularExpression::escape(historyPage)) >
                            loads;
                 },
                 20000));
             EXPECT_TRUE(
                 demo().PageShows(kA, historyPage, visibility, [](const QString& v) { return v == "visible"; }));
             xdotool({"windowraise", g});
             e2e::saveScreenshot(QStringLiteral("two-clients-group-history"), e2e::windowRect(g));
             clickAt(g, at().editor(324, 82));
             EXPECT_TRUE(waitUntil([&] { return width() == base + 200; }, 20000));
             EXPECT_TRUE(demo().PageShows(kA, memberPage, visibility, [](const QString& v) { return v == "visible"; }));
         }},
        {"bold, italic, underline (12600, 12800, 12900): each flips in the settings file",
         [&] {
             const auto [bold, italic, underline] = flags();
             for (int x : {164, 190, 216})
                 clickAt(g, at().editor(x));
             EXPECT_TRUE(waitUntil([&] { return flags() == std::tuple{1 - bold, 1 - italic, 1 - underline}; }, 20000));
             for (int x : {164, 190, 216})
                 clickAt(g, at().editor(x));
             EXPECT_TRUE(waitUntil([&] { return flags() == std::tuple{bold, italic, underline}; }, 20000));
         }},
        {"font size (1035): its list, and the chosen size in the settings file",
         [&] {
             const int size = settings().m_fontSize;
             opensWindow(at().editor(114, 48), [](const ShownWindow&) { xdotool({"key", "Down", "Return"}); });
             EXPECT_TRUE(waitUntil([&] { return settings().m_fontSize > size; }, 20000));
             opensWindow(at().editor(114, 48), [](const ShownWindow&) { xdotool({"key", "Up", "Return"}); });
             EXPECT_TRUE(waitUntil([&] { return settings().m_fontSize == size; }, 20000));
         }},
        {"colour (12700): the colour dialog", [&] { opensWindow(at().editor(242), {}); }},
        {"emoticons (13630): the picker, which a picked picture closes",
         [&] { opensWindow(at().editor(272), [](const ShownWindow& p) { clickAt(p.id, QPoint(18, 18)); }); }},
        {"screen capture (13640): the capture overlay", [&] { opensWindow(at().editor(298), {}); }},
        {"send (12500): the message goes to the group's page and the members' open windows",
         [&] {
             ASSERT_TRUE(typeIntoEditor(kA, g, at().text(), kToGroup));
             clickAt(g, at().send());
             EXPECT_TRUE(
                 demo().LogShows(QStringLiteral("http POST /vantrel/group/Send/MSG_GROUP_ID/%1").arg(kGroupId), 20000));
             EXPECT_TRUE(demo().LogShows(
                 QStringLiteral("udp type 59 group notice of 1000 in %1 to [1-9]").arg(kGroupId), 20000));
             EXPECT_TRUE(demo().PageShows(kA, messageList, displayText(),
                                          [](const QString& v) { return v.contains(kToGroup); }));
             // B's window reloads its message list on the notice.
             EXPECT_TRUE(demo().PageShows(
                 kB, messageList, displayText(), [](const QString& v) { return v.contains(kToGroup); }, 30000))
                 << "B's group window does not show A's message";
             xdotool({"windowraise", g});
             e2e::saveScreenshot(QStringLiteral("two-clients-group-sent"), e2e::windowRect(g));
             xdotool({"windowraise", groupB.id});
             e2e::saveScreenshot(QStringLiteral("two-clients-group-b"), e2e::windowRect(groupB.id));
         }},
        {"exit (13300): the window is hidden",
         [&] {
             clickAt(g, at().exit());
             EXPECT_TRUE(e2e::waitGone(pid(kA), g));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(pair().Shown(kA, g)) << "the group window went before this row";
        // Each row starts with the pointer away from the window, so no tooltip covers a control.
        xdotool({"mousemove", "0", "0"});
        row.run();
    }

    // B's window goes with its exit button too.
    const GroupPlaces atB{e2e::windowRect(groupB.id).width(), e2e::windowRect(groupB.id).height(), 200};
    clickAt(groupB.id, atB.exit());
    EXPECT_TRUE(e2e::waitGone(pid(kB), groupB.id));
}

// B's reminder pop-ups: office reminders that B's portal page reports and a text from A while B
// has no chat with A open stack at the top right of the screen, newest on top; a click on A's
// pop-up opens the chat, the hide button and the menu's "hide all" close the rest.
TEST_F(E2eTwoClients, ATextFromAShowsBsReminderPopupAndAClickOnItOpensTheChat) {
    const auto popups = [&] {
        QList<ShownWindow> out;
        for (const ShownWindow& w : e2e::shownWindows(pid(kB)))
            if (w.rect.size() == QSize(280, 39))
                out << w;
        std::sort(out.begin(), out.end(),
                  [](const ShownWindow& a, const ShownWindow& b) { return a.rect.y() < b.rect.y(); });
        return out;
    };
    // Settled when the pop-ups lie at y = 25, 80, 135, ... at the screen's right edge.
    const int right = xdotool({"getdisplaygeometry"}).split(' ').value(0).toInt();
    const auto stacked = [&](int count) {
        const QList<ShownWindow> shown = popups();
        if (shown.size() != count)
            return false;
        for (int k = 0; k < count; ++k)
            if (shown[k].rect.topLeft() != QPoint(right - 280, 25 + 55 * k))
                return false;
        return true;
    };
    // What an earlier row left (A's text to B while B's chat was closed) is opened and its chat
    // closed first: a pop-up only hidden would keep the text unread and take A's next one in.
    if (!popups().isEmpty()) {
        e2e::saveScreenshot(QStringLiteral("reminder-popups-left-before"), QRect(right - 300, 0, 300, 400));
        std::cerr << popups().size() << " pop-ups of B before the row\n";
        const QList<ShownWindow> before = e2e::shownWindows(pid(kB));
        for (const ShownWindow& w : popups()) {
            clickAt(w.id, QPoint(120, 20));
            e2e::waitGone(pid(kB), w.id);
        }
        for (const ShownWindow& w : e2e::shownWindows(pid(kB)))
            if (w.rect.size() != QSize(280, 39) &&
                std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; })) {
                clickAt(w.id, QPoint(w.rect.width() - 21, 10));
                e2e::waitGone(pid(kB), w.id);
            }
    }
    ASSERT_TRUE(waitUntil([&] { return popups().isEmpty(); }, 20000)) << "B's pop-ups would not go";
    // A chat of B's with A, left open by an earlier row, would show A's text instead of a pop-up.
    for (const ShownWindow& w : e2e::shownWindows(pid(kB)))
        if (w.name != e2e::ProgramPair::MainTitle() && w.name.contains(QString::fromUtf8(kNames[kA]))) {
            std::cerr << "B's chat with A was open before the row\n";
            clickAt(w.id, QPoint(w.rect.width() - 21, 10));
            ASSERT_TRUE(e2e::waitGone(pid(kB), w.id)) << "B's chat with A would not close";
        }

    // Office reminders as B's portal page reports them: a meeting, a mail from A, a knowledge-base
    // change and a kind the client has no text of its own for.
    const QString portal = QStringLiteral("/vantrel/default/portal");
    for (const char* record : {"9101^3^1000^9999999999^<b>周会</b> 明天 9:00", "9102^2^1000^9999999999^季度报告",
                               "9103^WIKI^1000^9999999999^制度汇编", "9104^21^1000^9999999999^其他"})
        demo().PageValues(
            kB, portal,
            QStringLiteral("window.external.OA_SMS(%1, '', 'OPEN_DETAIL'), 1")
                .arg(QString::fromUtf8(
                         QJsonDocument(QJsonArray{QString::fromUtf8(record)}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1)));
    ASSERT_TRUE(waitUntil([&] { return stacked(4); }, 20000)) << popups().size() << " pop-ups";
    QStringList office;
    for (const ShownWindow& w : popups())
        office << w.id;

    // A writes to B, whose chat with A is closed: A's pop-up comes in at the top, the others move
    // down one place.
    const QString text = QString::fromUtf8("提醒 hello 321");
    const ShownWindow chatA = sendFromAToB(text);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三 or could not type into it";
    ASSERT_TRUE(waitUntil([&] { return stacked(5) && !office.contains(popups()[0].id); }, 20000))
        << popups().size() << " pop-ups";
    const ShownWindow fromA = popups()[0];
    EXPECT_NE(QString::fromLatin1(xdotool({"getwindowfocus"}).trimmed()), fromA.id) << "the pop-up took the focus";
    xdotool({"mousemove", "0", "0"});
    e2e::saveScreenshot(QStringLiteral("reminder-popups-stacked"), QRect(right - 300, 0, 300, 25 + 5 * 55 + 10));

    // A click on it opens B's chat with A; it slides out and the rest move up.
    clickAt(fromA.id, QPoint(120, 20));
    const ShownWindow chatB = pair().WindowNamed(kB, QString::fromUtf8(kNames[kA]));
    EXPECT_FALSE(chatB.isEmpty()) << "the click on the pop-up opened no chat";
    EXPECT_TRUE(e2e::waitGone(pid(kB), fromA.id));
    EXPECT_TRUE(waitUntil([&] { return stacked(4); }, 20000));
    EXPECT_TRUE(demo().PageShows(kB, QStringLiteral("display"), displayText(),
                                 [&](const QString& v) { return v.contains(text); }));

    // The hide button closes one; the menu's first item hides all the office reminders.
    const ShownWindow top = popups().value(0);
    clickAt(top.id, QPoint(263, 19));
    EXPECT_TRUE(e2e::waitGone(pid(kB), top.id));
    EXPECT_TRUE(waitUntil([&] { return stacked(3); }, 20000));

    // The space bar opens the newest one once a press gave a pop-up the focus (here the right
    // button on the second, whose menu Escape closes): it slides out, the rest move up.
    {
        const ShownWindow newest = popups().value(0);
        const ShownWindow second = popups().value(1);
        const QList<ShownWindow> before = e2e::shownWindows(pid(kB));
        xdotool({"windowraise", second.id});
        xdotool({"mousemove", "--window", second.id, "120", "20", "click", "3"});
        const ShownWindow menu = e2e::waitForNewWindow(pid(kB), before);
        ASSERT_FALSE(menu.isEmpty()) << "no context menu";
        xdotool({"key", "Escape"});
        EXPECT_TRUE(e2e::waitGone(pid(kB), menu.id));
        EXPECT_EQ(QString::fromLatin1(xdotool({"getwindowfocus"}).trimmed()), second.id)
            << "the press left the focus elsewhere";
        xdotool({"key", "space"});
        EXPECT_TRUE(e2e::waitGone(pid(kB), newest.id)) << "the space bar did not open the newest pop-up";
        EXPECT_TRUE(waitUntil([&] { return stacked(2); }, 20000));
        // The reminder's page, where it opened one, closes with its caption's close button.
        for (const ShownWindow& w : e2e::shownWindows(pid(kB)))
            if (w.rect.size() != QSize(280, 39) &&
                std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; })) {
                clickAt(w.id, QPoint(w.rect.width() - 21, 8));
                EXPECT_TRUE(e2e::waitGone(pid(kB), w.id));
            }
    }

    const QList<ShownWindow> before = e2e::shownWindows(pid(kB));
    const ShownWindow next = popups().value(0);
    xdotool({"windowraise", next.id});
    xdotool({"mousemove", "--window", next.id, "120", "20", "click", "3"});
    const ShownWindow menu = e2e::waitForNewWindow(pid(kB), before);
    ASSERT_FALSE(menu.isEmpty()) << "no context menu";
    e2e::saveScreenshot(QStringLiteral("reminder-popup-menu"), menu.rect.united(next.rect).adjusted(-5, -5, 5, 5));
    xdotool({"mousemove", "--window", menu.id, "40", "12", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return popups().isEmpty(); }, 20000)) << popups().size() << " pop-ups left";

    // Both chat windows close with their caption's close button.
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        if (chat.isEmpty())
            continue;
        clickAt(chat.id, QPoint(e2e::windowRect(chat.id).width() - 21, 10));
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

} // namespace

// A's file button sends a file of 1 MiB and its folder button a folder (subfolders two deep, an
// empty file, an empty subfolder last); the dialogs are driven with the keys, B takes each offer
// with the save link of its chat display, and each arrives at B's save folder as it left A, with
// both chat displays saying the transfer finished.
TEST_F(E2eTwoClients, AFileAndAFolderFromTheChatButtonsArriveWholeAtB) {
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString file = source.filePath(QStringLiteral("e2e-direct.bin"));
    const QString folder = source.filePath(QStringLiteral("e2e-folder"));
    ASSERT_TRUE(writeFile(file, varied(1 << 20, 3)));
    ASSERT_TRUE(makeFolderToSend(folder)) << "no order of the folder put a subfolder last";

    const ShownWindow chatA = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8(kNames[kB]));
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    xdotool({"windowmove", chatA.id, "0", "300"});
    waitUntil([&] { return e2e::windowRect(chatA.id).topLeft() == QPoint(0, 300); }, 10000);
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};

    struct Row {
        const char* name;
        int button;
        QString path;
    };
    const Row rows[] = {
        {"the file button (12300) sends a file of 1 MiB", 0, file},
        {"the folder button (13815) sends a folder", 2, folder},
    };
    // The server's lines for an offer it passed on, and for data and relayed data it carried.
    const QString kOffered = QStringLiteral("udp type 25 1000 -> 1001 as 26");
    const QString kCarried = QStringLiteral("udp type (39|4[0-9]|5[0-2]) \\d+ -> \\d+ as");
    ShownWindow chatB;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QFileInfo(row.path).fileName();
        const QString tag = row.button ? QStringLiteral("folder") : QStringLiteral("file");
        xdotool({"mousemove", "0", "0"});
        const int offers = demo().LogCount(kOffered), carried = demo().LogCount(kCarried);
        const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
        clickAt(chatA.id, atA.tool(row.button));
        ASSERT_TRUE(pair().ChooseInDialog(kA, before, row.path, QStringLiteral("two-clients-%1-dialog").arg(tag)))
            << "the dialog did not take the typed path";
        EXPECT_TRUE(demo().PageShows(kA, QStringLiteral("display"), displayText(),
                                     [&](const QString& v) { return v.contains(name); }))
            << "A's display shows no request for " << name.toStdString();

        // B's chat window with A comes up by itself with the offer and its save link.
        if (chatB.isEmpty()) {
            chatB = bsChatWithTheOffer();
            ASSERT_FALSE(chatB.isEmpty()) << "B's chat window did not come up with the offer";
        }
        const QString saveLink = saveLinkOf(name);
        ASSERT_TRUE(bShowsTheOffer(saveLink)) << "B's display shows no offer of " << name.toStdString();
        ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLink));

        // Both displays say it finished; each window is shot while its bar stands between its
        // ends, if the transfer gives it time to.
        const struct {
            int i;
            QString window, bar, finished;
        } sides[] = {{kA, chatA.id, QStringLiteral("PROGRESS_SEND_"), QString::fromUtf8("传送完毕")},
                     {kB, chatB.id, QStringLiteral("PROGRESS_ACCEPT_"), QString::fromUtf8("接收完毕")}};
        bool finished[2] = {false, false}, shot[2] = {false, false};
        waitUntil(
            [&] {
                for (const auto& side : sides) {
                    if (finished[side.i])
                        continue;
                    const QString bar =
                        demo()
                            .PageValues(side.i, QStringLiteral("display"),
                                        QStringLiteral("([...document.querySelectorAll('div')].filter(d => "
                                                       "/^%1[0-9]+$/.test(d.id)).pop() || {style: {}}).style.width "
                                                       "|| ''")
                                            .arg(side.bar))
                            .value(0);
                    const int percent = bar.endsWith(QLatin1Char('%')) ? bar.chopped(1).toInt() : 0;
                    if (!shot[side.i] && percent > 1 && percent < 100) {
                        xdotool({"windowraise", side.window});
                        e2e::saveScreenshot(
                            QStringLiteral("two-clients-%1-%2-running").arg(tag).arg(side.i ? 'b' : 'a'),
                            e2e::windowRect(side.window));
                        shot[side.i] = true;
                    }
                    const QString text = demo().PageValues(side.i, QStringLiteral("display"), displayText()).value(0);
                    finished[side.i] = onOneLine(text, name, side.finished);
                }
                return finished[kA] && finished[kB];
            },
            60000);
        EXPECT_TRUE(finished[kB]) << "B's display does not say " << name.toStdString() << " arrived";
        EXPECT_TRUE(finished[kA]) << "A's display does not say " << name.toStdString() << " was sent";
        // The server introduced the two and carried none of the data: it went from program to program.
        EXPECT_EQ(demo().LogCount(kOffered), offers + 1);
        EXPECT_EQ(demo().LogCount(kCarried), carried) << "the data went through the server";
        const QString arrived = saveFolder(demo(), kB) + QLatin1Char('/') + name;
        EXPECT_TRUE(waitUntil([&] { return treeOf(arrived) == treeOf(row.path); }, 30000))
            << "what arrived at " << arrived.toStdString() << " differs from what A sent";
        for (const auto& [i, chat] : {std::pair{kA, chatA.id}, std::pair{kB, chatB.id}}) {
            xdotool({"windowraise", chat});
            e2e::saveScreenshot(QStringLiteral("two-clients-%1-%2-done").arg(tag).arg(i ? 'b' : 'a'),
                                e2e::windowRect(chat));
        }
    }

    // Both chat windows go again.
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        if (chat.isEmpty())
            continue;
        const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
        clickAt(chat.id, at.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// A receiver that stops in the middle of a file and is then killed loses nothing without a word.
// While B stands still, A's bar and the text beside it say the same; B, started again and signed
// in, says in its chat with A what its last run kept, and the same file sent again is received
// into the same place, continues from there and arrives whole.
TEST_F(E2eTwoClients, AFileWhoseReceiverWasKilledMidwayIsToldAtItsNextStartAndContinuedWhenSentAgain) {
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString name = QStringLiteral("e2e-interrupted.bin");
    const QString file = source.filePath(name);
    const QByteArray content = varied(96 << 20, 11);
    ASSERT_TRUE(writeFile(file, content));
    const QString arrived = saveFolder(demo(), kB) + QLatin1Char('/') + name;
    QFile::remove(arrived);
    QFile::remove(arrived + QStringLiteral(".imb"));
    QFile::remove(arrived + QStringLiteral(".imh"));

    const ShownWindow chatA = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8(kNames[kB]));
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    xdotool({"windowmove", chatA.id, "0", "300"});
    waitUntil([&] { return e2e::windowRect(chatA.id).topLeft() == QPoint(0, 300); }, 10000);
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    const auto offerFile = [&](const QString& path) {
        xdotool({"mousemove", "0", "0"});
        const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
        clickAt(chatA.id, atA.tool(0));
        return pair().ChooseInDialog(kA, before, path, QStringLiteral("two-clients-interrupted-dialog"));
    };
    const auto offer = [&] { return offerFile(file); };
    ASSERT_TRUE(offer());
    ShownWindow chatB = bsChatWithTheOffer();
    ASSERT_FALSE(chatB.isEmpty()) << "B's chat window did not come up with the offer";
    ASSERT_TRUE(bShowsTheOffer(saveLinkOf(name)));
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLinkOf(name)));

    // B stops with a part of the file.
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo(arrived + QStringLiteral(".imb")).size() >= content.size() / 4; }, 60000))
        << "B's body never grew";
    ::kill(pid_t(pid(kB)), SIGSTOP);
    const qint64 kept = QFileInfo(arrived + QStringLiteral(".imb")).size();
    EXPECT_LT(kept, content.size()) << "the whole file arrived before B stopped";

    // A's bar and its text agree, once A heard the last of B.
    const QString barAndText = QStringLiteral(
        "(() => { const b = [...document.querySelectorAll('div')].filter(d => /^PROGRESS_SEND_[0-9]+$/.test(d.id))"
        ".pop(); if (!b) return ''; const t = document.getElementById(b.id + '_TITLE'); "
        "return b.style.width + '|' + (t ? t.innerText : ''); })()");
    QString last;
    bool agree = false;
    waitUntil(
        [&] {
            const QString now = demo().PageValues(kA, QStringLiteral("display"), barAndText).value(0);
            const QStringList parts = now.split(QLatin1Char('|'));
            const QRegularExpression sent(QStringLiteral("进度：([0-9.]+)MB/([0-9.]+)MB"));
            const QRegularExpressionMatch m = parts.size() == 2 ? sent.match(parts[1]) : QRegularExpressionMatch();
            const int percent = parts.value(0).chopped(1).toInt();
            agree = m.hasMatch() && percent > 0 &&
                    std::abs(m.captured(1).toDouble() / m.captured(2).toDouble() * 100 - percent) < 1.5;
            const bool steady = now == last;
            last = now;
            return agree && steady;
        },
        20000);
    EXPECT_TRUE(agree) << "A's bar and text: " << last.toStdString();
    xdotool({"windowraise", chatA.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-interrupted-a-stalled"), e2e::windowRect(chatA.id));

    // B dies there and starts again: its chat with A says what it kept.
    ::kill(pid_t(pid(kB)), SIGCONT);
    ASSERT_EQ(pair().KillAndStartAgain(kB), QString());
    chatB = pair().OpenChatBySearch(kB, QStringLiteral("ysyh"), QString::fromUtf8(kNames[kA]), 640);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with A after its start";
    const QString told = QString::fromUtf8("上次没有接收完");
    EXPECT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), displayText(), [&](const QString& v) { return onOneLine(v, name, told); },
        30000))
        << "B's chat does not say what its last run kept";
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-interrupted-b-told"), e2e::windowRect(chatB.id));

    // Sent again and received with the plain link: it continues into the same place.
    ASSERT_TRUE(offer());
    ASSERT_TRUE(bShowsTheOffer(saveLinkOf(name)));
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLinkOf(name)));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(arrived).size() == content.size(); }, 60000))
        << "the file did not arrive whole";
    EXPECT_TRUE(testsupport::readFile(arrived) == content) << "what arrived differs from what A sent";
    EXPECT_FALSE(QFileInfo::exists(arrived + QStringLiteral(".imb")));
    EXPECT_TRUE(demo().PageShows(
        kA, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, name, QString::fromUtf8("传送完毕")); }, 30000))
        << "A's display does not say the second send finished";

    // A small file as well, received whole with the plain link.
    const QString smallName = QStringLiteral("e2e-named-late.txt");
    const QString small = source.filePath(smallName);
    ASSERT_TRUE(writeFile(small, varied(3000, 5)));
    const QString smallArrived = saveFolder(demo(), kB) + QLatin1Char('/') + smallName;
    QFile::remove(smallArrived);
    ASSERT_TRUE(offerFile(small));
    ASSERT_TRUE(bShowsTheOffer(saveLinkOf(smallName)));
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLinkOf(smallName)));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(smallArrived).size() == 3000; }, 60000));
    // B's finished rows of each file, by the link that opens it.
    const QString bHistory = demo().Prog(kB) + QStringLiteral("vantrelPro%1.db").arg(kUids[kB]);
    const auto finishedRows = [&](const QString& name) {
        const QList<HistoryRow> rows = historyRows(bHistory, kUids[kA]);
        return std::count_if(rows.begin(), rows.end(), [&](const HistoryRow& r) {
            return r.submit == 0 && r.content.contains(QStringLiteral("接收完毕")) && r.content.contains(name) &&
                   r.content.contains(QStringLiteral("OpenSendFile"));
        });
    };
    ASSERT_TRUE(waitUntil([&] { return finishedRows(smallName) == 1 && finishedRows(name) == 1; }, 20000))
        << "B's history lacks a finished row";

    // B is killed with both files named. The small one's row is taken out of B's history, as a kill
    // before B kept it leaves it: B's next run tells that one, a finished receive's line with its links,
    // and keeps it once; of the big one, whose line B showed and kept, it says nothing more.
    demo().Client(kB).kill();
    ASSERT_TRUE(demo().Client(kB).waitForFinished(30000));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(bHistory.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql =
            QStringLiteral("delete from Hist%1 where instr(CONTENT, ?) > 0 and SUBMIT = 0;").arg(kUids[kA]).toUtf8();
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr), SQLITE_OK);
        const QByteArray bound = smallName.toUtf8();
        sqlite3_bind_text(statement, 1, bound.constData(), int(bound.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ASSERT_EQ(finishedRows(smallName), 0);
    ASSERT_EQ(pair().StartAgain(kB), QString());
    chatB = pair().OpenChatBySearch(kB, QStringLiteral("ysyh"), QString::fromUtf8(kNames[kA]), 640);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with A after its start";
    const QString earlier = QString::fromUtf8("接收完毕！上次已全部收到");
    EXPECT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, smallName, earlier); }, 30000))
        << "B's chat does not say the file its last run named arrived";
    const QString links = QStringLiteral(
        "[...document.querySelectorAll('[id^=EARLIERSPAN]')].map(e => e.innerText + '|' + e.style.color).join('\\n')");
    EXPECT_TRUE(demo().PageShows(kB, QStringLiteral("display"), links, [&](const QString& v) {
        return v.contains(smallName) && v.contains(QString::fromUtf8("打开文件")) &&
               v.contains(QString::fromUtf8("打开所在文件夹")) && v.contains(QStringLiteral("|blue"));
    })) << demo().PageValues(kB, QStringLiteral("display"), links).join('|').toStdString();
    EXPECT_FALSE(onOneLine(demo().PageValues(kB, QStringLiteral("display"), displayText()).join('\n'), name, earlier))
        << "the line B showed before it was killed is told again";
    EXPECT_TRUE(waitUntil([&] { return finishedRows(smallName) == 1; }, 20000)) << "B's history does not keep it";
    EXPECT_EQ(finishedRows(name), 1);
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-named-late-b-told"), e2e::windowRect(chatB.id));
    QFile::remove(arrived);
    QFile::remove(smallArrived);

    // B is killed again in the middle of another file, and its body is made whole on disk, as a
    // kill after the last block and before the sender's end leaves it: B's next run names it, says
    // so in a finished receive's line with its links, and tells A, whose send ends as sent.
    const QString wholeName = QStringLiteral("e2e-left-whole.bin");
    const QString wholeFile = source.filePath(wholeName);
    ASSERT_TRUE(writeFile(wholeFile, content));
    const QString wholeArrived = saveFolder(demo(), kB) + QLatin1Char('/') + wholeName;
    for (const QString& leftover :
         {wholeArrived, wholeArrived + QStringLiteral(".imb"), wholeArrived + QStringLiteral(".imh")})
        QFile::remove(leftover);
    ASSERT_TRUE(offerFile(wholeFile));
    ASSERT_TRUE(bShowsTheOffer(saveLinkOf(wholeName)));
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLinkOf(wholeName)));
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo(wholeArrived + QStringLiteral(".imb")).size() >= content.size() / 4; }, 60000))
        << "B's body never grew";
    ::kill(pid_t(pid(kB)), SIGSTOP);
    ASSERT_LT(QFileInfo(wholeArrived + QStringLiteral(".imb")).size(), content.size())
        << "the whole file arrived before B stopped";
    demo().Client(kB).kill();
    ASSERT_TRUE(demo().Client(kB).waitForFinished(30000));
    {
        QFile body(wholeArrived + QStringLiteral(".imb"));
        ASSERT_TRUE(body.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(body.write(content), content.size());
    }
    ASSERT_EQ(pair().StartAgain(kB), QString());
    chatB = pair().OpenChatBySearch(kB, QStringLiteral("ysyh"), QString::fromUtf8(kNames[kA]), 640);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with A after its start";
    EXPECT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, wholeName, earlier); }, 30000))
        << "B's chat does not say it finished the file its last run received whole";
    EXPECT_TRUE(demo().PageShows(kB, QStringLiteral("display"), links, [&](const QString& v) {
        return v.contains(wholeName) && v.contains(QString::fromUtf8("打开文件")) &&
               v.contains(QStringLiteral("|blue"));
    })) << demo().PageValues(kB, QStringLiteral("display"), links).join('|').toStdString();
    EXPECT_TRUE(testsupport::readFile(wholeArrived) == content) << "the named file differs from what A sent";
    EXPECT_FALSE(QFileInfo::exists(wholeArrived + QStringLiteral(".imb")));
    EXPECT_TRUE(waitUntil([&] { return finishedRows(wholeName) == 1; }, 20000)) << "B's history does not keep it";
    EXPECT_TRUE(demo().PageShows(
        kA, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, wholeName, QString::fromUtf8("传送完毕")); }, 60000))
        << "A's display does not say the send B finished at its start was sent";
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-left-whole-b-told"), e2e::windowRect(chatB.id));
    xdotool({"windowraise", chatA.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-left-whole-a-sent"), e2e::windowRect(chatA.id));
    QFile::remove(wholeArrived);

    // A's first send still waits out B's silence: closing A's chat asks whether to end it.
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
        const QList<ShownWindow> before = e2e::shownWindows(pid(i));
        clickAt(chat.id, at.exit());
        if (i == kA) {
            const ShownWindow box = e2e::waitForWindow(
                pid(i),
                [&](const ShownWindow& w) {
                    return w.rect.height() > 60 && std::none_of(before.begin(), before.end(),
                                                                [&](const ShownWindow& b) { return b.id == w.id; });
                },
                20000);
            EXPECT_FALSE(box.isEmpty()) << "A's chat closed without asking about the send under way";
            // Its OK button.
            if (!box.isEmpty())
                clickAt(box.id, QPoint(box.rect.width() - 123, box.rect.height() - 20));
        }
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// A's cloud button leaves a file on the OA server for B, who is signed in: once A's display says
// the upload finished, B's chat window comes up with the offline offer by itself, and B's save link
// fetches the file whole into B's save folder.
TEST_F(E2eTwoClients, AFileFromTheCloudButtonReachesBThroughTheServer) {
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString name = QStringLiteral("e2e-cloud.bin");
    const QString file = source.filePath(name);
    ASSERT_TRUE(writeFile(file, varied(300000, 5)));
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    xdotool({"mousemove", "0", "0"});
    const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
    clickAt(chatA.id, atA.tool(1));
    ASSERT_TRUE(pair().ChooseInDialog(kA, before, file, QStringLiteral("two-clients-cloud-dialog")))
        << "the dialog did not take the typed path";
    EXPECT_TRUE(demo().PageShows(
        kA, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, name, QString::fromUtf8("上传完毕")); }, 60000))
        << "A's display does not say the upload finished";

    // B's chat window with A comes up by itself with the offer and its save link.
    const ShownWindow chatB = bsChatWithTheOffer();
    ASSERT_FALSE(chatB.isEmpty()) << "B's chat window did not come up with the offer:\n"
                                  << e2e::readAll(demo().Log()).right(2000).toStdString();
    const QString saveLink = saveLinkOf(name);
    ASSERT_TRUE(bShowsTheOffer(saveLink)) << "B's display shows no offer of " << name.toStdString();
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-cloud-offer-b"), e2e::windowRect(chatB.id));
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLink));
    EXPECT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, name, QString::fromUtf8("接收完毕")); }, 60000))
        << "B's display does not say the file arrived";
    const QString arrived = saveFolder(demo(), kB) + QLatin1Char('/') + name;
    EXPECT_TRUE(waitUntil([&] { return treeOf(arrived) == treeOf(file); }, 30000))
        << "what arrived at " << arrived.toStdString() << " differs from what A sent";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        xdotool({"windowraise", chat.id});
        e2e::saveScreenshot(QStringLiteral("two-clients-cloud-done-%1").arg(i ? 'b' : 'a'), e2e::windowRect(chat.id));
        const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
        clickAt(chat.id, at.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// A sends B a file whose name holds a comma and an address after it; B saves it with the save link
// and clicks the finished block's "show in folder" link: the file manager on B's bus hears one call
// with one item, the received file's own address, not the name cut at its comma and a second item
// the peer chose, and B opens no folder beside it. Then the file manager leaves B's bus, and the
// same link opens the folder the file lies in instead.
TEST_F(E2eTwoClients, ShowInFolderOfAReceivedFileNamedWithACommaShowsExactlyThatFileOrElseItsFolder) {
    ASSERT_TRUE(s_fileManager->IsRunning()) << "no bus for B: " << s_fileManager->Error().toStdString();
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    // A single file keeps its name's commas and colons on the way (a folder's entries may hold no colon).
    const QString name = QStringLiteral("e2e-show,https:evil.example.txt");
    const QString file = source.filePath(name);
    ASSERT_TRUE(writeFile(file, varied(20000, 13)));
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    xdotool({"mousemove", "0", "0"});
    const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
    clickAt(chatA.id, atA.tool(0));
    ASSERT_TRUE(pair().ChooseInDialog(kA, before, file, QStringLiteral("two-clients-show-dialog")))
        << "the dialog did not take the typed path";

    const ShownWindow chatB = bsChatWithTheOffer();
    ASSERT_FALSE(chatB.isEmpty()) << "B's chat window did not come up with the offer";
    const QString saveLink = saveLinkOf(name);
    ASSERT_TRUE(bShowsTheOffer(saveLink)) << "B's display shows no offer of " << name.toStdString();
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLink));
    ASSERT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, name, QString::fromUtf8("接收完毕")); }, 60000))
        << "B's display does not say the file arrived";
    const QString arrived = saveFolder(demo(), kB) + QLatin1Char('/') + name;
    ASSERT_TRUE(waitUntil([&] { return treeOf(arrived) == treeOf(file); }, 30000))
        << "what arrived at " << arrived.toStdString() << " differs from what A sent";

    const auto openedByB = [] { return e2e::readAll(s_bOpened).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
    ASSERT_FALSE(s_bOpened.isEmpty());
    const qsizetype openedAtStart = openedByB().size();
    const qsizetype calls = s_fileManager->Calls().size();
    const QString folderLink = QStringLiteral("[...document.querySelectorAll('a')].filter(a => "
                                              "(a.getAttribute('onclick') || '').includes('OpenSendFolder') && "
                                              "a.parentElement.innerText.includes('%1')).pop()")
                                   .arg(name);
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), folderLink))
        << "B's display has no show-in-folder link for " << name.toStdString();
    ASSERT_TRUE(waitUntil([&] { return s_fileManager->Calls().size() > calls; }, 20000))
        << "the file manager heard nothing";
    const QDBusMessage call = s_fileManager->Calls().at(calls);
    const QStringList items = call.arguments().value(0).toStringList();
    const QString expected = QUrl::fromLocalFile(QFileInfo(arrived).canonicalFilePath()).toString(QUrl::FullyEncoded);
    // Exactly one item, the file's address: items cut apart would show one a line.
    EXPECT_EQ(items.join(QLatin1Char('\n')).toStdString(), expected.toStdString());
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-show-in-folder-b"), e2e::windowRect(chatB.id));

    // Nobody on B's bus takes the call now: the folder opens instead, once.
    const qsizetype openedBefore = openedByB().size();
    EXPECT_EQ(openedBefore, openedAtStart) << "B opened a folder beside the file manager that showed the file";
    {
        // Back for the rows after this one, however this ends.
        struct Back {
            ~Back() { s_fileManager->SetFileManagerGone(false); }
        } back;
        ASSERT_TRUE(s_fileManager->SetFileManagerGone(true));
        ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), folderLink));
        EXPECT_TRUE(waitUntil([&] { return openedByB().size() > openedBefore; }, 20000))
            << "B opened no folder without a file manager";
    }
    const QStringList opened = openedByB().mid(openedBefore);
    const auto localPath = [](const QString& line) {
        return QFileInfo(line.startsWith(QLatin1String("file:")) ? QUrl(line).toLocalFile() : line).canonicalFilePath();
    };
    ASSERT_EQ(opened.size(), 1) << opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(localPath(opened.front()).toStdString(), QFileInfo(arrived).canonicalPath().toStdString());

    // A's send ends only when B's answer to the file's end reaches A: B's display says the file
    // arrived before that, and a lost answer holds A for the end's next sending, seconds later.
    // Closed meanwhile, A's window asks whether to stop the transfer and stays.
    ASSERT_TRUE(demo().PageShows(
        kA, QStringLiteral("display"), displayText(),
        [&](const QString& v) { return onOneLine(v, name, QString::fromUtf8("传送完毕")); }, 60000))
        << "A's display does not say the file went";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
        clickAt(chat.id, at.exit());
        if (!e2e::waitGone(pid(i), chat.id)) {
            QStringList shown;
            for (const ShownWindow& w : e2e::shownWindows(pid(i)))
                shown << QStringLiteral("%1 \"%2\" %3,%4 %5x%6")
                             .arg(w.id, w.name)
                             .arg(w.rect.x())
                             .arg(w.rect.y())
                             .arg(w.rect.width())
                             .arg(w.rect.height());
            e2e::saveScreenshot(QStringLiteral("two-clients-show-in-folder-stays-%1").arg(i), QRect(0, 0, 1280, 900));
            ADD_FAILURE() << "program " << i << "'s chat window stayed; its windows:\n"
                          << shown.join(QLatin1Char('\n')).toStdString() << "\nits log:\n"
                          << demo().ClientLog(i).right(3000).toStdString();
        }
    }
    // One click, one call, and one folder opened for the click nothing showed: checked once the
    // windows went, which gives a second call or folder time to come.
    EXPECT_EQ(s_fileManager->Calls().size(), calls + 1) << "more calls than clicks";
    EXPECT_EQ(openedByB().size(), openedAtStart + 1) << openedByB().join(QLatin1Char(' ')).toStdString();
}

namespace {

// The settings dialog's places: the sixth page's button (third in the row), the reminder style's
// radio buttons on that page (pop-ups, floating window, none) and OK.
const QSize kSettingsSize(530, 470);
const QPoint kSettingsPageSix(3 + 64 * 2 + 30, 24 + 13 + 14);
QPoint settingsReminderStyle(int mode) {
    return QPoint(1 + (mode == 0 ? 30 : mode == 1 ? 165 : 300) + 40, 24 + 41 + 185 + 11);
}
const QPoint kSettingsOk(530 - 90 - 75 + 37, 470 - 5 - 40 + 10 + 14);

// How many pixels of the area are the flashing caption's red.
int flashPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 180 && c.green() < 110 && c.blue() < 110;
        }
    return n;
}

} // namespace

// B chooses the floating window in its settings dialog. A text from A then shows B's floating
// window, its message caption flashing; a click on that button opens B's chat with A and the
// window goes. B's settings go back to the pop-ups at the end.
TEST_F(E2eTwoClients, WithTheFloatingWindowChosenATextFromAShowsItAndItsMessageButtonOpensTheChat) {
    const QString settingsFile = demo().Prog(kB) + QStringLiteral("VantrelSetupFile.QN");
    const auto savedStyle = [&] {
        CSetupData s;
        return s.Load(settingsFile) == 1 ? s.m_reminderStyle : -1;
    };
    const auto chooseStyle = [&](int mode) {
        const QString main = mainWindow(kB);
        const QRect r = e2e::windowRect(main);
        const QList<ShownWindow> before = e2e::shownWindows(pid(kB));
        clickAt(main, QPoint(r.width() - 85, r.height() - 20));
        const ShownWindow settings = e2e::waitForWindow(pid(kB), [&](const ShownWindow& w) {
            return w.rect.size() == kSettingsSize &&
                   std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
        });
        if (settings.isEmpty())
            return false;
        clickAt(settings.id, kSettingsPageSix);
        clickAt(settings.id, settingsReminderStyle(mode));
        e2e::saveScreenshot(QStringLiteral("floating-window-setting-%1").arg(mode), settings.rect);
        clickAt(settings.id, kSettingsOk);
        return e2e::waitGone(pid(kB), settings.id) && waitUntil([&] { return savedStyle() == mode; }, 10000);
    };
    const auto floating = [&](int timeoutMs) {
        return e2e::waitForWindow(
            pid(kB), [](const ShownWindow& w) { return w.rect.size() == QSize(189, 128); }, timeoutMs);
    };
    ASSERT_TRUE(floating(0).isEmpty()) << "B shows its floating window before the test";
    ASSERT_TRUE(chooseStyle(1)) << "B's settings dialog did not take the floating window";

    // A writes to B, whose chat with A is closed.
    const QString text = QString::fromUtf8("浮动 hello 654");
    const ShownWindow chatA = sendFromAToB(text);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三 or could not type into it";
    const ShownWindow window = floating(20000);
    ASSERT_FALSE(window.isEmpty()) << "B's floating window did not come";
    const QList<ShownWindow> shownAtB = e2e::shownWindows(pid(kB));
    EXPECT_TRUE(std::none_of(shownAtB.begin(), shownAtB.end(), [](const ShownWindow& w) {
        return w.rect.size() == QSize(280, 39);
    })) << "B shows a reminder pop-up as well";

    // The message button's caption flashes once a second; the reminder button's stays plain.
    xdotool({"windowraise", window.id});
    xdotool({"mousemove", "--window", mainWindow(kA), "5", "5"});
    const QRect upper(1, 38, 187, 41), lower(1, 80, 187, 41);
    bool red = false, plain = false, upperRed = false;
    waitUntil(
        [&] {
            const QImage shot = e2e::grabScreen(e2e::windowRect(window.id));
            upperRed = upperRed || flashPixels(shot, upper) > 0;
            if (flashPixels(shot, lower) > 20) {
                if (!red)
                    e2e::saveScreenshot(QStringLiteral("floating-window"), e2e::windowRect(window.id));
                red = true;
            } else {
                plain = true;
            }
            return red && plain;
        },
        10000);
    EXPECT_TRUE(red && plain) << "the message button's caption did not flash";
    EXPECT_FALSE(upperRed) << "the reminder button flashed without a reminder";

    // A click on the message button opens B's chat with A, and the count goes back to 0.
    clickAt(window.id, lower.center());
    const ShownWindow chatB = pair().WindowNamed(kB, QString::fromUtf8(kNames[kA]));
    EXPECT_FALSE(chatB.isEmpty()) << "the message button opened no chat";
    EXPECT_TRUE(demo().PageShows(kB, QStringLiteral("display"), displayText(),
                                 [&](const QString& v) { return v.contains(text); }));
    EXPECT_TRUE(e2e::waitGone(pid(kB), window.id)) << "the floating window stayed with no count";

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        if (chat.isEmpty())
            continue;
        clickAt(chat.id, QPoint(e2e::windowRect(chat.id).width() - 21, 10));
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
    EXPECT_TRUE(chooseStyle(0)) << "B's settings dialog did not take the pop-ups back";
}

namespace {

// Whether the audio server's speaker comes to play 440 Hz, its strongest frequency last heard
// kept in `heard`.
bool speakerPlays440(const testsupport::PulseServer& audio, int& heard) {
    return waitUntil(
        [&] {
            // Below the floor the speaker is silent: no frequency is heard.
            const std::vector<int16_t> samples = testsupport::samplesOf(audio.RecordOutput(500));
            heard = testsupport::meanLevel(samples) < 100 ? 0 : testsupport::dominantHz(samples);
            return std::abs(heard - 440) <= 10;
        },
        20000);
}

} // namespace

// The chat window's voice button records A's microphone (the audio server's 440 Hz sine) until the
// recording bar's send link sends it; B's chat display shows the voice message, and a click on it
// plays the tone.
TEST_F(E2eTwoClients, AVoiceMessageRecordedInAsChatWindowPlaysInBs) {
    const testsupport::PulseServer* audio = s_audio.get();
    ASSERT_TRUE(audio && audio->IsRunning()) << (audio ? audio->Error().toStdString() : "no audio server");
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ShownWindow chatB = openChatAt(kB, 640);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const QString panels = QStringLiteral("String(document.querySelectorAll('.vmPanel').length)");
    const int panelsAtB = demo().PageValues(kB, QStringLiteral("display"), panels).value(0).toInt();

    // The voice button (13824) records; the bar counts the seconds.
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    clickAt(chatA.id, atA.tool(5));
    EXPECT_TRUE(demo().PageShows(kA, QStringLiteral("display"),
                                 QStringLiteral("(document.getElementById('rec_time') || {}).textContent || ''"),
                                 [](const QString& v) { return v.startsWith(QLatin1String("3/")); }))
        << "A's recording bar did not count three seconds";
    ASSERT_TRUE(pair().ClickInPage(kA, chatA.id, QStringLiteral("display"),
                                   QStringLiteral("document.querySelector('#recording a')")))
        << "A's display shows no recording bar";
    EXPECT_TRUE(demo().LogShows(QStringLiteral("oa upload 1000 -> 1001: \\d+ bytes"), 20000))
        << "A's recording was not uploaded";

    // Both displays show the voice panel.
    for (int i : {kA, kB})
        EXPECT_TRUE(demo().PageShows(i, QStringLiteral("display"), panels,
                                     [&](const QString& v) { return v.toInt() > (i == kB ? panelsAtB : 0); }))
            << "the display of program " << i << " shows no voice message\n"
            << demo()
                   .PageValues(i, QStringLiteral("display"), QStringLiteral("document.body.innerHTML.slice(-1500)"))
                   .join('|')
                   .toStdString()
            << "\n"
            << e2e::readAll(demo().Log()).right(3000).toStdString();
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        xdotool({"windowraise", chat.id});
        e2e::saveScreenshot(QStringLiteral("two-clients-voice-%1").arg(i ? 'b' : 'a'), e2e::windowRect(chat.id));
    }

    // A click on B's newest panel plays the tone into the speaker.
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"),
                                   QStringLiteral("[...document.querySelectorAll('.vmPanel')].pop()")));
    int heard = 0;
    EXPECT_TRUE(speakerPlays440(*audio, heard)) << "the speaker's strongest frequency was " << heard << " Hz\n"
                                                << demo().ClientLog(kB).right(3000).toStdString();
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-voice-playing"), e2e::windowRect(chatB.id));

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
        clickAt(chat.id, at.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// A's call button calls B: B's chat shows the incoming call on its panel, B's accept opens both
// sides' sound (each sends the audio server's 440 Hz sine to the shared speaker), and A's hang-up
// ends the call on both sides, B's panel closing with it.
TEST_F(E2eTwoClients, AVoiceCallAcceptedByBTalksUntilAHangsUp) {
    const testsupport::PulseServer* audio = s_audio.get();
    ASSERT_TRUE(audio && audio->IsRunning()) << (audio ? audio->Error().toStdString() : "no audio server");
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    // Far enough left that the widened window, call panel and all, stays on the screen.
    const ShownWindow chatB = openChatAt(kB, 600);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const auto width = [](const ShownWindow& chat) { return e2e::windowRect(chat.id).width(); };

    // The call button (13817) sends the request; both windows widen with the call panel.
    clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(6));
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 601 "), 20000)) << "A sent no call request";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
        EXPECT_TRUE(waitUntil([&] { return width(chat) > chat.rect.width(); }, 20000))
            << "program " << i << " shows no call panel";
    EXPECT_TRUE(pair().DisplayHas(kB, QStringLiteral("对方请求与您进行语音通话。")))
        << "B's display shows no incoming call";
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-call-incoming"), e2e::windowRect(chatB.id));

    // B's accept answers; A hears of it, and both talk.
    clickAt(chatB.id, callButton(chatB, false));
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 604 "), 20000)) << "B's accept sent nothing";
    EXPECT_TRUE(pair().DisplayHas(kB, QStringLiteral("您同意了对方的语音通话请求。")));
    EXPECT_TRUE(pair().DisplayHas(kA, QStringLiteral("对方同意语音通话！"))) << "A did not hear of the accept";
    int heard = 0;
    EXPECT_TRUE(speakerPlays440(*audio, heard)) << "the speaker's strongest frequency was " << heard << " Hz\n"
                                                << demo().ClientLog(kA).right(2000).toStdString() << "\n"
                                                << demo().ClientLog(kB).right(2000).toStdString();
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        xdotool({"windowraise", chat.id});
        e2e::saveScreenshot(QStringLiteral("two-clients-call-talking-%1").arg(i ? 'b' : 'a'), e2e::windowRect(chat.id));
    }

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
        EXPECT_TRUE(callPanelShown(chat)) << "program " << i << " shows no call panel while talking";

    // A's hang-up ends the call on both sides: both call panels close.
    clickAt(chatA.id, callButton(chatA, true));
    if (!pair().DisplayHas(kA, QStringLiteral("您已退出语音通话！"))) {
        // What the click met: the panel's state and the program's own account of the call.
        const QRect window = e2e::windowRect(chatA.id);
        e2e::saveScreenshot(QStringLiteral("two-clients-call-hangup-missed"), window);
        // A window that answers no geometry may be gone or made anew under another id: A's windows
        // as they stand now tell which.
        QStringList shown;
        for (const ShownWindow& w : e2e::shownWindows(pid(kA)))
            shown << QStringLiteral("%1 \"%2\" %3x%4").arg(w.id, w.name).arg(w.rect.width()).arg(w.rect.height());
        ADD_FAILURE() << "A's hang-up did not end the call; A's window " << chatA.id.toStdString() << " "
                      << window.width() << "x" << window.height() << " (A running "
                      << (demo().Client(kA).state() == QProcess::Running)
                      << "; A's windows now: " << shown.join(QStringLiteral(", ")).toStdString() << ")"
                      << ", clicked at " << callButton(chatA, true).x() << "," << callButton(chatA, true).y()
                      << ", panel shown " << callPanelShown(chatA) << "\n"
                      << demo().ClientLog(kA).right(3000).toStdString();
    }
    if (!pair().DisplayHas(kB, QStringLiteral("对方已退出语音通话！"))) {
        // Whether B's display could be asked at all (and how long the asking took), what B's
        // browser lists, and which call signals the servers passed on.
        QElapsedTimer asking;
        asking.start();
        const QStringList shown =
            demo().PageValues(kB, QStringLiteral("display"),
                              QStringLiteral("document.readyState + ' ' + document.body.innerText.length + ': ' + "
                                             "document.body.innerText.slice(-300)"));
        const qint64 askedMs = asking.elapsed();
        QStringList callSignals;
        for (const QString& line : e2e::readAll(demo().Log()).split(QLatin1Char('\n')))
            if (line.contains(QRegularExpression(QStringLiteral("udp type 6[01][0-9] "))))
                callSignals << line;
        // A program that crashed shows no page and no window: its state says so at once.
        QProcess& b = demo().Client(kB);
        const char* bState = b.state() == QProcess::Running          ? "running"
                             : b.exitStatus() == QProcess::CrashExit ? "crashed"
                                                                     : "ended";
        ADD_FAILURE()
            << "B did not hear of the hang-up; B's display ends with \"" << shown.join(QLatin1Char('|')).toStdString()
            << "\" (asked in " << askedMs << " ms; B " << bState
            << ")\nB's pages: " << demo().PageList(kB).join(QStringLiteral(", ")).toStdString()
            << "\nthe servers' call signals:\n"
            << callSignals.mid(std::max<qsizetype>(0, callSignals.size() - 20)).join(QLatin1Char('\n')).toStdString()
            << "\n"
            << demo().ClientLog(kB).right(3000).toStdString();
    }
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
        EXPECT_TRUE(waitUntil([&] { return !callPanelShown(chat); }, 20000))
            << "program " << i << " kept its call panel";
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-call-ended"), e2e::windowRect(chatB.id));

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        // The chat's own buttons stay where they were; the side panel goes with the window.
        clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// The same two programs where no audio server answers: neither finds a microphone or a speaker.
// Each says so once, in one box, and shows nothing that did not happen: no recording bar, no
// call that talks. A suite of its own, since its programs start without sound.
class E2eTwoClientsWithoutSound : public E2eTwoClients {
protected:
    static void SetUpTestSuite() { startSuite(false, false); }

    // A box that program i shows after `before` within the time (a tooltip of the button under
    // the pointer is a new window too, but a low one); empty when none came.
    ShownWindow newBox(int i, const QList<ShownWindow>& before, int timeoutMs = 20000) {
        return e2e::waitForWindow(
            pid(i),
            [&](const ShownWindow& w) {
                return w.rect.height() > 60 &&
                       std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
            },
            timeoutMs);
    }

    // Waits for the box that program i opens after `before`, shoots it over the window and closes
    // it with its OK button; the box, or an empty one.
    ShownWindow closeBox(int i, const QList<ShownWindow>& before, const ShownWindow& over, const QString& shot) {
        const ShownWindow box = newBox(i, before);
        if (box.isEmpty())
            return box;
        xdotool({"windowraise", box.id});
        e2e::saveScreenshot(shot, e2e::windowRect(over.id).united(box.rect));
        xdotool({"windowfocus", "--sync", box.id});
        xdotool({"key", "Return"});
        if (!e2e::waitGone(pid(i), box.id, 5000))
            clickAt(box.id, QPoint(box.rect.width() - 123, box.rect.height() - 20));
        return box;
    }
};

// The voice-message button says there is no sound device, in a box over the chat window, and the
// recording bar never shows: not under the box, not after it.
TEST_F(E2eTwoClientsWithoutSound, TheVoiceMessageButtonSaysOnceThereIsNoDeviceAndShowsNoRecordingBar) {
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const QString bar = QStringLiteral("(document.getElementById('recording') || {}).innerText || ''");
    const auto barShown = [&](int timeoutMs) {
        return demo().PageShows(
            kA, QStringLiteral("display"), bar, [](const QString& v) { return !v.trimmed().isEmpty(); }, timeoutMs);
    };
    const QList<ShownWindow> before = e2e::shownWindows(pid(kA));
    clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(5));
    const ShownWindow box = newBox(kA, before);
    ASSERT_FALSE(box.isEmpty()) << "no box told that there is no sound device";
    // Over the chat window whose button it answers, not at the middle of the screen.
    EXPECT_TRUE(e2e::windowRect(chatA.id).contains(box.rect.center()))
        << "the box's middle is at " << box.rect.center().x() << "," << box.rect.center().y();
    EXPECT_FALSE(barShown(3000)) << "the recording bar shows under the box";
    ASSERT_FALSE(closeBox(kA, before, chatA, QStringLiteral("two-clients-no-sound-record-box")).isEmpty());
    EXPECT_TRUE(e2e::waitGone(pid(kA), box.id)) << "the box did not close";

    // One box only, and nothing recorded or sent after it.
    EXPECT_TRUE(newBox(kA, before, 3000).isEmpty()) << "a second box followed";
    EXPECT_FALSE(barShown(1000)) << "the recording bar shows after the box";
    EXPECT_EQ(demo().LogCount(QStringLiteral("oa upload 1000 -> 1001")), 0);
    xdotool({"windowraise", chatA.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-no-sound-record-after"), e2e::windowRect(chatA.id));

    clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.exit());
    EXPECT_TRUE(e2e::waitGone(pid(kA), chatA.id));
}

// A's call button, on a program without a sound device: one box says so, and nothing rings: no
// request goes out, B shows no incoming call, and A shows no call panel nor a request line.
TEST_F(E2eTwoClientsWithoutSound, ACallFromAClientWithoutSoundSaysSoOnceAndRingsNobody) {
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ShownWindow chatB = openChatAt(kB, 600);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const int requests = demo().LogCount(QStringLiteral("udp type 601 "));
    const QList<ShownWindow> beforeA = e2e::shownWindows(pid(kA));
    const QList<ShownWindow> beforeB = e2e::shownWindows(pid(kB));

    clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(6));
    const ShownWindow box = closeBox(kA, beforeA, chatA, QStringLiteral("two-clients-no-sound-call-box"));
    ASSERT_FALSE(box.isEmpty()) << "A's call button told nothing";
    EXPECT_TRUE(e2e::waitGone(pid(kA), box.id)) << "the box did not close";
    EXPECT_TRUE(newBox(kA, beforeA, 3000).isEmpty()) << "a second box followed";
    EXPECT_EQ(demo().LogCount(QStringLiteral("udp type 601 ")), requests) << "A rang B all the same";
    EXPECT_FALSE(pair().DisplayHas(kB, QStringLiteral("对方请求与您进行语音通话。"), 1000))
        << "B shows an incoming call";
    EXPECT_FALSE(pair().DisplayHas(kA, QStringLiteral("您向对方请求进行语音通话。"), 1000)) << "A shows a call request";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
        EXPECT_FALSE(callPanelShown(chat)) << "program " << i << " shows a call panel";
    EXPECT_TRUE(newBox(kB, beforeB, 1000).isEmpty()) << "B showed a box";
    xdotool({"windowraise", chatA.id});
    e2e::saveScreenshot(QStringLiteral("two-clients-no-sound-call-after"), e2e::windowRect(chatA.id));

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// A, with sound, calls B, whose program finds no sound device. A suite of its own, since only one
// of its programs starts with sound.
class E2eCallToAClientWithoutSound : public E2eTwoClientsWithoutSound {
protected:
    static void SetUpTestSuite() { startSuite(true, false); }
};

// A's call rings at B; B's accept finds no sound device: B says so once and leaves the call
// instead of talking. Nobody refused it: A reads that B left the call, B that it left, and both
// call panels close. Neither side sent an accept or a refusal, and A shows no box at all.
TEST_F(E2eCallToAClientWithoutSound, ACallAcceptedWithoutSoundEndsWithoutARefusalOnEitherSide) {
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ShownWindow chatB = openChatAt(kB, 600);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const QList<ShownWindow> beforeA = e2e::shownWindows(pid(kA));

    clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(6));
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 601 "), 20000)) << "A sent no call request";
    EXPECT_TRUE(pair().DisplayHas(kB, QStringLiteral("对方请求与您进行语音通话。")))
        << "B's display shows no incoming call";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
        EXPECT_TRUE(waitUntil([&] { return callPanelShown(chat); }, 20000))
            << "program " << i << " shows no call panel";

    // B's accept: one box, and B leaves the call rather than taking it up.
    const QList<ShownWindow> beforeB = e2e::shownWindows(pid(kB));
    clickAt(chatB.id, callButton(chatB, false));
    const ShownWindow box = closeBox(kB, beforeB, chatB, QStringLiteral("two-clients-no-sound-accept-box"));
    ASSERT_FALSE(box.isEmpty()) << "B's accept told nothing";
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 605 "), 20000)) << "B did not tell A that it left";
    EXPECT_TRUE(pair().DisplayHas(kA, QStringLiteral("对方已退出语音通话！")))
        << "A's display shows no end of the call";
    EXPECT_TRUE(pair().DisplayHas(kB, QStringLiteral("您已退出语音通话！"))) << "B's display shows no end of the call";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
        EXPECT_TRUE(waitUntil([&] { return !callPanelShown(chat); }, 20000))
            << "program " << i << " kept its call panel";
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        xdotool({"windowraise", chat.id});
        e2e::saveScreenshot(QStringLiteral("two-clients-no-sound-call-ended-%1").arg(i ? 'b' : 'a'),
                            e2e::windowRect(chat.id));
    }
    EXPECT_EQ(demo().LogCount(QStringLiteral("udp type 604 ")), 0) << "the call was accepted without sound";
    EXPECT_EQ(demo().LogCount(QStringLiteral("udp type 603 ")), 0) << "a refusal nobody made was sent";
    const QString shownAtA =
        demo().PageValues(kA, QStringLiteral("display"), QStringLiteral("document.body.innerText")).join('|');
    EXPECT_FALSE(shownAtA.contains(QStringLiteral("对方拒绝语音通话！"))) << shownAtA.toStdString();
    const QString shownAtB =
        demo().PageValues(kB, QStringLiteral("display"), QStringLiteral("document.body.innerText")).join('|');
    EXPECT_FALSE(shownAtB.contains(QStringLiteral("您同意了对方的语音通话请求。"))) << shownAtB.toStdString();
    EXPECT_FALSE(shownAtB.contains(QStringLiteral("您拒绝了对方的语音通话请求！"))) << shownAtB.toStdString();
    // Said once: no second box at B, none at A.
    EXPECT_TRUE(newBox(kB, beforeB, 3000).isEmpty()) << "B showed a second box";
    EXPECT_TRUE(newBox(kA, beforeA, 1000).isEmpty()) << "A showed a box";

    // Out of the call, both chats close.
    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

namespace {

using testsupport::tcpStatesOnPort;

// The remote-assistance panel of a chat window w wide and h high: its picture above the buttons,
// "取消" and "接受" at one place, "拒绝" under them.
struct AssistPlaces {
    int w, h;
    static constexpr QSize kButton{80, 26};
    QPoint panel() const { return QPoint(w - 8 - 200, 101); }
    int panelHeight() const { return (h - 5 - 36) - 101; }
    QRect picture(const QSize& size) const {
        return QRect(panel() + QPoint((200 - size.width()) / 2, (panelHeight() - size.height()) / 5), size);
    }
    QPoint button(const QSize& picture) const {
        const int y0 = (panelHeight() - picture.height()) / 2 + picture.height() + 30;
        return panel() + QPoint((200 - kButton.width()) / 2 + kButton.width() / 2, y0 + kButton.height() / 2);
    }
    QPoint refuse(const QSize& picture) const { return button(picture) + QPoint(0, kButton.height() + 20); }
    // The status text above the buttons.
    QRect status(const QSize& picture) const {
        const int y0 = (panelHeight() - picture.height()) / 2 + picture.height() + 30;
        return QRect(panel() + QPoint(40, y0 - 80), QSize(120, 70));
    }
};

// Whether the screen shows the picture's opaque pixels at its place, give or take a few pixels.
bool showsPicture(const QImage& picture, const QRect& place) {
    const QImage shot = e2e::grabScreen(place.adjusted(-3, -3, 3, 3));
    if (shot.isNull())
        return false;
    for (int dy = 0; dy <= 6; ++dy)
        for (int dx = 0; dx <= 6; ++dx) {
            int opaque = 0, same = 0;
            for (int y = 0; y < picture.height() && dy + y < shot.height(); y += 2)
                for (int x = 0; x < picture.width() && dx + x < shot.width(); x += 2) {
                    const QRgb want = picture.pixel(x, y);
                    if (qAlpha(want) != 255)
                        continue;
                    const QRgb seen = shot.pixel(dx + x, dy + y);
                    ++opaque;
                    same += std::abs(qRed(seen) - qRed(want)) < 24 && std::abs(qGreen(seen) - qGreen(want)) < 24 &&
                            std::abs(qBlue(seen) - qBlue(want)) < 24;
                }
            if (opaque > 0 && same * 10 >= opaque * 9)
                return true;
        }
    return false;
}

} // namespace

// A asks B for assistance with the chat window's remote-assistance button, once per row: A's
// panel waits with its cancel button, B's panel offers accept and refuse, and a client that
// knows no token, connected meanwhile, is served nothing. Once B accepts, A asks about that client
// (the default refuses) and B's remote screen window shows A's screen as it is: a window the test
// puts on the display is found in it by its pixels, and again once its colours moved on; A's
// sharer then serves B and listens no more; A's history, opened in the panel's place meanwhile,
// leaves B's view running. Whichever end the row takes (either side's cancel, B's refusal, A
// closing the chat window), B's remote screen goes without a lost-screen box, the panels give way
// to the member panel, and nothing of A's sharer is left on its port.
// A suite of its own so that it runs beside the other two-client rows, on its own X server.
class E2eRemoteAssist : public E2eTwoClients {};

TEST_F(E2eRemoteAssist, ShowsAsScreenInBsRemoteScreenWindowUntilEitherSideEndsIt) {
    const QImage picture(QStringLiteral(":/png/571.png"));
    ASSERT_FALSE(picture.isNull()) << "no remote-assistance picture among the resources";
    // Within the part of the screen the remote screen window shows at its size, clear of the
    // windows the test places.
    e2e::PatternWindow pattern(QRect(470, 60, 120, 120));
    ASSERT_TRUE(pattern.IsShown()) << "the test's own window did not show";
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ShownWindow chatB = openChatAt(kB, 600);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const auto places = [&](const ShownWindow& chat) {
        const QSize s = e2e::windowRect(chat.id).size();
        return AssistPlaces{s.width(), s.height()};
    };
    const auto panelShown = [&](const ShownWindow& chat) {
        xdotool({"windowraise", chat.id});
        const QRect window = e2e::windowRect(chat.id);
        return showsPicture(picture, places(chat).picture(picture.size()).translated(window.topLeft()));
    };
    const auto shoot = [&](const QString& name, const ShownWindow& window) {
        xdotool({"windowraise", window.id});
        e2e::saveScreenshot(name, e2e::windowRect(window.id));
    };
    // The status text of A's panel, as the screen shows it.
    const auto statusShot = [&] {
        xdotool({"windowraise", chatA.id});
        return e2e::grabScreen(places(chatA).status(picture.size()).translated(e2e::windowRect(chatA.id).topLeft()));
    };
    // Whether the servers' log came to hold more lines of the pattern than it had.
    const auto logGrows = [&](const QString& pattern, int before) {
        return waitUntil([&] { return demo().LogCount(pattern) > before; }, 30000);
    };
    const auto remoteWindows = [&](int i) {
        QList<ShownWindow> found;
        for (const ShownWindow& w : e2e::shownWindows(pid(i)))
            if (w.name == QStringLiteral("远程协助"))
                found << w;
        return found;
    };

    enum End {
        ACancels,
        AOpensHistoryThenCancels,
        AReturnsByItsButtonThenCancels,
        AHidesThePanelBeforeTheAcceptThenCancels,
        BCancels,
        BRefuses,
        AClosesTheChat
    };
    const struct {
        const char* name;
        End end;
    } rows[] = {{"A cancels", ACancels},
                {"A opens the history, then cancels", AOpensHistoryThenCancels},
                // The panel back by the remote-assistance button instead: it shows the session
                // as it stands, not the request it was before B accepted.
                {"A opens the history, returns by its button, then cancels", AReturnsByItsButtonThenCancels},
                // The button pressed again while A waits hides the panel and keeps the offer; B's
                // accept brings the panel back, so A's screen is never watched unannounced.
                {"A hides the panel, B accepts, then A cancels", AHidesThePanelBeforeTheAcceptThenCancels},
                {"B cancels", BCancels},
                {"B refuses", BRefuses},
                // Last: A's chat window goes with it.
                {"A closes the chat window", AClosesTheChat}};
    bool aClosed = false;
    // A's status once B accepted, as a row with its panel in view saw it.
    QImage acceptedStatus;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString offeredLine = QStringLiteral("remote assistance offered 1000 -> 1001 at port (\\d+)");
        const int offers = demo().LogCount(offeredLine);
        const QString accepted = QStringLiteral("udp type 83 remote assistance 1001 -> 1000");
        const QString refused = QStringLiteral("udp type 80 remote assistance 1001 -> 1000");
        const QString cancelled = QStringLiteral("udp type 81 remote assistance %1 -> %2")
                                      .arg(kUids[row.end == BCancels ? kB : kA])
                                      .arg(kUids[row.end == BCancels ? kA : kB]);
        const int answers = demo().LogCount(row.end == BRefuses ? refused : cancelled);
        const int accepts = demo().LogCount(accepted);

        // The remote-assistance button (13810): A's sharer listens and offers its port to B.
        clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(4));
        ASSERT_TRUE(logGrows(offeredLine, offers)) << "A offered no screen\n"
                                                   << demo().ClientLog(kA).right(2000).toStdString();
        quint16 port = 0;
        for (auto it = QRegularExpression(offeredLine).globalMatch(e2e::readAll(demo().Log())); it.hasNext();)
            port = quint16(it.next().captured(1).toUInt());
        ASSERT_NE(port, 0);
        EXPECT_TRUE(tcpStatesOnPort(port).contains(QStringLiteral("0A"))) << "A's sharer does not listen on its port";
        // A client that knows no token, as an existing viewer would: it connects and asks for the
        // screen's size, well before B answers. Nothing is served before the accept.
        QTcpSocket stranger;
        stranger.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(stranger.waitForConnected(10000)) << "A's sharer took no connection";
        stranger.write("RESOLUTION");
        EXPECT_TRUE(waitUntil([&] { return stranger.bytesToWrite() == 0; }, 10000));

        for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
            EXPECT_TRUE(waitUntil([&] { return panelShown(chat); }, 30000))
                << "program " << i << " shows no remote-assistance panel";
        shoot(QStringLiteral("remote-assist-requester"), chatA);
        shoot(QStringLiteral("remote-assist-supporter"), chatB);

        QImage waitingStatus;
        if (row.end == AHidesThePanelBeforeTheAcceptThenCancels) {
            waitingStatus = statusShot();
            clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(4));
            EXPECT_TRUE(waitUntil([&] { return !panelShown(chatA); }, 20000)) << "the second press left the panel";
            EXPECT_TRUE(tcpStatesOnPort(port).contains(QStringLiteral("0A"))) << "the second press withdrew the offer";
            EXPECT_EQ(demo().LogCount(cancelled), answers) << "the second press cancelled";
        }

        std::optional<ShownWindow> viewer;
        if (row.end == BRefuses) {
            clickAt(chatB.id, places(chatB).refuse(picture.size()));
            EXPECT_TRUE(logGrows(refused, answers)) << "B's refusal sent nothing";
        } else {
            // B's accept: A hears of it, B's remote screen window opens and connects.
            clickAt(chatB.id, places(chatB).button(picture.size()));
            EXPECT_TRUE(logGrows(accepted, accepts)) << "B's accept sent nothing";
            viewer = e2e::waitForWindow(
                pid(kB), [&](const ShownWindow& w) { return w.name == QStringLiteral("远程协助"); }, 30000);
            ASSERT_FALSE(viewer->isEmpty()) << "B shows no remote screen window\n"
                                            << demo().ClientLog(kB).right(2000).toStdString();
            // A may ask about the stranger without a token while B's viewer is on its way; once
            // B's viewer, with the offer's token, is in, that question is withdrawn unanswered.
            const ShownWindow consent = e2e::waitForWindow(
                pid(kA), [&](const ShownWindow& w) { return w.name == QStringLiteral("远程协助"); }, 3000);
            if (!consent.isEmpty()) {
                shoot(QStringLiteral("remote-assist-consent"), consent);
                EXPECT_TRUE(e2e::waitGone(pid(kA), consent.id))
                    << "A's question about a connection that is gone stayed";
            }
        }
        EXPECT_TRUE(waitUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 20000))
            << "the client without a token stayed connected";
        EXPECT_TRUE(stranger.readAll().isEmpty()) << "the client without a token was served";

        if (viewer) {
            // Below the test's window, so that what is found there can only be the remote picture.
            xdotool({"windowmove", viewer->id, "490", "330"});
            waitUntil([&] { return e2e::windowRect(viewer->id).topLeft() == QPoint(490, 330); }, 10000);
            ASSERT_FALSE(e2e::windowRect(viewer->id).intersects(pattern.Place()));

            // The remote screen follows A's screen: the test's window is found in it, and found
            // again once its colours moved on.
            const auto viewerShows = [&](int turn) {
                std::optional<QPoint> at;
                waitUntil(
                    [&] {
                        pattern.Raise();
                        xdotool({"windowraise", viewer->id});
                        const QImage shot = e2e::grabScreen(e2e::windowRect(viewer->id));
                        at = e2e::findPattern(shot, pattern.Place().size(), turn);
                        return at.has_value();
                    },
                    60000);
                return at;
            };
            const std::optional<QPoint> seen = viewerShows(0);
            ASSERT_TRUE(seen.has_value()) << "B's remote screen does not show A's screen\n"
                                          << demo().ClientLog(kA).right(2000).toStdString() << "\n"
                                          << demo().ClientLog(kB).right(2000).toStdString();
            // At its own scale and place, give or take the scroll area's frame.
            EXPECT_LE((*seen - pattern.Place().topLeft()).manhattanLength(), 8) << seen->x() << "," << seen->y();
            pattern.Paint(1);
            EXPECT_TRUE(viewerShows(1).has_value()) << "B's remote screen stood still";
            pattern.Paint(0);
            if (row.end == AHidesThePanelBeforeTheAcceptThenCancels) {
                // B watches: A's panel is back, saying so, with the cancel that ends it.
                ASSERT_FALSE(acceptedStatus.isNull()) << "no earlier row saw the accepted status";
                EXPECT_NE(waitingStatus, acceptedStatus);
                ASSERT_TRUE(waitUntil([&] { return panelShown(chatA) && statusShot() == acceptedStatus; }, 20000))
                    << "B watches A's screen while A's panel is away";
                shoot(QStringLiteral("remote-assist-requester-hidden-then-accepted"), chatA);
            } else if (acceptedStatus.isNull()) {
                acceptedStatus = statusShot();
            }
            shoot(QStringLiteral("remote-assist-viewer"), *viewer);
            shoot(QStringLiteral("remote-assist-requester-accepted"), chatA);
            shoot(QStringLiteral("remote-assist-supporter-accepted"), chatB);
            // One session: the sharer serves B and listens no more.
            EXPECT_TRUE(waitUntil(
                [&] {
                    const QStringList states = tcpStatesOnPort(port);
                    return states.contains(QStringLiteral("01")) && !states.contains(QStringLiteral("0A"));
                },
                20000))
                << tcpStatesOnPort(port).join(' ').toStdString();

            if (row.end == AOpensHistoryThenCancels) {
                // A's history takes the panel's place: B goes on seeing A's screen as it changes,
                // and closing the history brings the panel back, cancel and all.
                const int sharingWidth = e2e::windowRect(chatA.id).width();
                clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.history());
                EXPECT_TRUE(waitUntil(
                    [&] { return e2e::windowRect(chatA.id).width() != sharingWidth && !panelShown(chatA); }, 20000))
                    << "A's history did not take the panel's place";
                shoot(QStringLiteral("remote-assist-requester-history"), chatA);
                pattern.Paint(1);
                EXPECT_TRUE(viewerShows(1).has_value()) << "B's remote screen stood still while A's history showed";
                pattern.Paint(0);
                EXPECT_TRUE(viewerShows(0).has_value()) << "B's remote screen stood still while A's history showed";
                EXPECT_TRUE(tcpStatesOnPort(port).contains(QStringLiteral("01"))) << "A's history ended the session";
                clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.history());
                EXPECT_TRUE(waitUntil([&] { return panelShown(chatA); }, 20000))
                    << "closing A's history did not bring the panel back";
            }
            if (row.end == AReturnsByItsButtonThenCancels) {
                const QImage accepted = statusShot();
                const int sharingWidth = e2e::windowRect(chatA.id).width();
                clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.history());
                EXPECT_TRUE(waitUntil(
                    [&] { return e2e::windowRect(chatA.id).width() != sharingWidth && !panelShown(chatA); }, 20000))
                    << "A's history did not take the panel's place";
                const int offersBefore = demo().LogCount(offeredLine);
                clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.tool(4));
                EXPECT_TRUE(waitUntil([&] { return panelShown(chatA); }, 20000))
                    << "the remote-assistance button did not bring the panel back";
                // The same status as once B accepted; the running session goes on, and no second
                // offer or listening sharer came of the press.
                QImage returned;
                EXPECT_TRUE(waitUntil(
                    [&] {
                        returned = statusShot();
                        return returned == accepted;
                    },
                    5000))
                    << "A's panel shows another status than while B watched";
                e2e::saveScreenshot(QStringLiteral("remote-assist-requester-returned"), e2e::windowRect(chatA.id));
                if (const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS"); !folder.isEmpty()) {
                    accepted.save(folder + QStringLiteral("/remote-assist-status-accepted.png"));
                    returned.save(folder + QStringLiteral("/remote-assist-status-returned.png"));
                }
                pattern.Paint(1);
                EXPECT_TRUE(viewerShows(1).has_value()) << "B's remote screen stood still after A's press";
                pattern.Paint(0);
                const QStringList states = tcpStatesOnPort(port);
                EXPECT_TRUE(states.contains(QStringLiteral("01")) && !states.contains(QStringLiteral("0A")))
                    << states.join(' ').toStdString();
                EXPECT_EQ(demo().LogCount(offeredLine), offersBefore) << "the press offered the screen again";
            }
            if (row.end == AClosesTheChat) {
                // The chat window's exit button: B hears of it as of A's cancel.
                clickAt(chatA.id, ChatWindowPlaces{chatA.rect.width(), chatA.rect.height()}.exit());
                EXPECT_TRUE(e2e::waitGone(pid(kA), chatA.id)) << "A's chat window stayed";
                aClosed = true;
            } else {
                // The cancel button of A's or of B's panel, at the place of B's accept.
                const ShownWindow& chat = row.end == BCancels ? chatB : chatA;
                clickAt(chat.id, places(chat).button(picture.size()));
            }
            EXPECT_TRUE(logGrows(cancelled, answers)) << "the cancel sent nothing";
            EXPECT_TRUE(e2e::waitGone(pid(kB), viewer->id, 30000)) << "B's remote screen stayed";
        }

        // Both panels go, and with them A's sharer.
        for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}})
            EXPECT_TRUE((i == kA && aClosed) || waitUntil([&] { return !panelShown(chat); }, 30000))
                << "program " << i << " kept its remote-assistance panel";
        EXPECT_TRUE(waitUntil(
            [&] {
                const QStringList states = tcpStatesOnPort(port);
                return !states.contains(QStringLiteral("01")) && !states.contains(QStringLiteral("0A"));
            },
            20000))
            << "A's sharer is left on its port: " << tcpStatesOnPort(port).join(' ').toStdString();
        // The end came from the chat windows, not from the closed connection: no box says the
        // screen was lost (one would hold the program's windows until answered).
        for (int i : {kA, kB})
            for (const ShownWindow& w : remoteWindows(i)) {
                ADD_FAILURE() << "program " << i << " shows a box after the end";
                shoot(QStringLiteral("remote-assist-box-%1").arg(i), w);
                xdotool({"windowfocus", "--sync", w.id});
                xdotool({"key", "Return"});
                e2e::waitGone(pid(i), w.id);
            }
        if (!aClosed)
            shoot(QStringLiteral("remote-assist-ended-a"), chatA);
        shoot(QStringLiteral("remote-assist-ended-b"), chatB);
    }

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        if (i == kA && aClosed)
            continue;
        clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}

// The demo servers let a session go after 40 s of silence (their own default is 100 s; a client
// is heard at least every 30 s). A suite of its own: its row waits out that limit beside the
// other entries.
class E2eFrozenClient : public E2eTwoClients {
protected:
    static void SetUpTestSuite() {
        startSuite(false, false, {QStringLiteral("--session-timeout"), QStringLiteral("40")});
    }
};

// B is stopped (SIGSTOP) until the server has let its session go, and A writes to B meanwhile:
// the server keeps the text. Within a minute of running again B is signed in again (its first
// keep-alive is answered with the server's "sign in again"), A's tree shows it online, the kept
// text reaches B's chat, and B's answer reaches A's. Before, the server went on answering B's
// keep-alives as if the session were alive: B stayed out, its texts kept, for good.
TEST_F(E2eFrozenClient, AClientStoppedPastTheSilenceLimitSignsInAgainOnResumingAndTextsGoBothWays) {
    const QString whileAway = QString::fromUtf8("你在吗 away 321");
    const QString back = QString::fromUtf8("我回来了 back 654");
    const QString portal = QStringLiteral("/vantrel/default/portal");
    const QString bOnline =
        QStringLiteral("(document.querySelector('#tree li[data-uid=\"1001\"]') || {className: ''}).className");
    const auto online = [](const QString& v) { return v.split(QLatin1Char(' ')).contains(QLatin1String("on")); };
    const QString timedOut = QStringLiteral("session of 1001 timed out");
    const QString signedIn = QStringLiteral("login accepted: zhang ");
    const int timeouts = demo().LogCount(timedOut), logins = demo().LogCount(signedIn);

    const pid_t b = pid_t(pid(kB));
    ASSERT_EQ(::kill(b, SIGSTOP), 0);
    // Running again however the row ends.
    struct Resume {
        pid_t b;
        ~Resume() { ::kill(b, SIGCONT); }
    } resume{b};
    QElapsedTimer stopped;
    stopped.start();
    // A opens its chat with B while the server waits out B's silence.
    const ShownWindow chatA = openChatAt(kA, 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    ASSERT_TRUE(waitUntil([&] { return demo().LogCount(timedOut) > timeouts; }, 90000))
        << "the server did not let B's session go";
    std::cout << "[ figure ] B's session let go " << stopped.elapsed() << " ms after B stopped\n";
    EXPECT_TRUE(demo().PageShows(
        kA, portal, bOnline, [&](const QString& v) { return !online(v); }, 30000))
        << "A's tree still shows B online";
    ASSERT_TRUE(typeIntoEditor(kA, chatA.id, atA.text(), whileAway)) << "the editor never held the typed text";
    clickAt(chatA.id, atA.send());
    EXPECT_TRUE(demo().LogShows(QStringLiteral("text 1000 -> 1001 .* kept until the receiver signs in"), 20000));

    QElapsedTimer resumed;
    ASSERT_EQ(::kill(b, SIGCONT), 0);
    resumed.start();
    ASSERT_TRUE(waitUntil([&] { return demo().LogCount(signedIn) > logins; }, 60000))
        << "B did not sign in again within a minute of running again\n"
        << e2e::readAll(demo().Log()).right(3000).toStdString();
    std::cout << "[ figure ] B signed in again " << resumed.elapsed() << " ms after running again\n";
    EXPECT_TRUE(demo().LogShows(
        QStringLiteral("keepalive of 1001 from port \\d+: not signed in, asked to sign in again"), 1000));
    EXPECT_TRUE(demo().PageShows(kA, portal, bOnline, online, 30000)) << "A's tree does not show B online again";
    EXPECT_TRUE(demo().LogShows(QStringLiteral("text acknowledged by 1001"), 30000)) << "the kept text did not reach B";

    // B answers in its chat with A, which shows the kept text; A's chat shows the answer.
    const ShownWindow chatB = openChatAt(kB, 600);
    ASSERT_FALSE(chatB.isEmpty()) << "B opened no chat with 演示用户";
    const ChatWindowPlaces atB{chatB.rect.width(), chatB.rect.height()};
    EXPECT_TRUE(demo().PageShows(kB, QStringLiteral("display"), displayText(), [&](const QString& v) {
        return v.contains(whileAway);
    })) << "B's chat does not show the text A wrote while B was stopped";
    ASSERT_TRUE(typeIntoEditor(kB, chatB.id, atB.text(), back)) << "the editor never held the typed text";
    xdotool({"key", "ctrl+Return"});
    EXPECT_TRUE(demo().LogShows(QStringLiteral("udp type 21 text 1001 -> 1000 .* delivered"), 20000));
    EXPECT_TRUE(demo().PageShows(kA, QStringLiteral("display"), displayText(), [&](const QString& v) {
        return v.contains(back);
    })) << "A's chat does not show B's answer";
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("frozen-client-chat-b"), e2e::windowRect(chatB.id));

    for (const auto& [i, chat] : {std::pair{kA, chatA}, std::pair{kB, chatB}}) {
        clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
        EXPECT_TRUE(e2e::waitGone(pid(i), chat.id)) << "program " << i;
    }
}
