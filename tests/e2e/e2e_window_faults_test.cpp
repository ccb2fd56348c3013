// Faults a person met in windows of the running program, each driven as that person would: the
// signature editor opens with the signature the others see; the chat window's history button is
// not left pressed by its side panel; the send-file dialog opens in the documents folder and then
// where the last file came from, never in the program folder, and so do the send-folder dialog and
// the history's Save As box; what B saves with the offer's save link lands below B's own home, not
// the demo servers'; the settings' folder chooser opens at the folder of its field, or the nearest
// one above it that exists. Two programs (A as 演示用户, B as 张三) at one pair of demo servers
// serve the suite; its rows run in order and each closes what it opened. With
// VANTREL_SCREENSHOTS=<folder> each window the suite looks at is saved there.

#include "core/setup_data.h"
#include "e2e_pair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

using e2e::ChatWindowPlaces;
using e2e::clickAt;
using e2e::ProgramPair;
using e2e::ShownWindow;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

const QString kInDocuments = QStringLiteral("e2e-in-documents.txt");
const QString kElsewhereFirst = QStringLiteral("e2e-elsewhere-1.txt");
const QString kElsewhereSecond = QStringLiteral("e2e-elsewhere-2.txt");
const QString kFolderElsewhere = QStringLiteral("e2e-elsewhere-folder");

bool writeSampleFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// How many pixels of two pictures of one size differ by more than a little in any channel.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.isNull() || a.size() != b.size())
        return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                         std::abs(qBlue(p) - qBlue(q)) > 24;
        }
    return differing;
}

} // namespace

class E2eWindowFaults : public ::testing::Test {
protected:
    static constexpr int kA = ProgramPair::kA, kB = ProgramPair::kB;

    static void SetUpTestSuite() {
        if (!e2e::missingDisplay().isEmpty())
            return;
        s_pair = std::make_unique<ProgramPair>();
        s_failure = s_pair->Start([] {
            // A keeps a file in its documents folder, and two more in a folder elsewhere.
            const QString home = s_pair->Home(kA);
            writeSampleFile(home + QStringLiteral("/Documents/") + kInDocuments, "in the documents folder\n");
            writeSampleFile(elsewhere() + kElsewhereFirst, "elsewhere, first\n");
            writeSampleFile(elsewhere() + kElsewhereSecond, "elsewhere, second\n");
            writeSampleFile(elsewhere() + kFolderElsewhere + QStringLiteral("/inside.txt"), "in a folder\n");
        });
    }
    static void TearDownTestSuite() { s_pair.reset(); }

    void SetUp() override {
        if (const QString why = e2e::missingDisplay(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_pair && s_failure.isEmpty()) << s_failure.toStdString() << "\n"
                                                   << e2e::readAll(s_pair->demo.Log()).toStdString();
    }

    static QString elsewhere() { return s_pair->demo.WorkFolder() + QStringLiteral("/elsewhere/"); }
    ProgramPair& pair() { return *s_pair; }
    e2e::DemoProgram& demo() { return s_pair->demo; }

    // Closes a chat window with its close button; whether it went.
    bool closeChat(int i, const ShownWindow& chat) {
        clickAt(chat.id, ChatWindowPlaces{chat.rect.width(), chat.rect.height()}.exit());
        return e2e::waitGone(pair().pid(i), chat.id);
    }

    static inline std::unique_ptr<ProgramPair> s_pair;
    static inline QString s_failure;
};

// The signature line of A's main window opens the editor with the signature the portal gave
// ("欢迎试用", which B's card shows too); what is typed goes after it, and OK sends the whole.
TEST_F(E2eWindowFaults, TheSignatureEditorOpensWithTheCurrentSignature) {
    const QString main = pair().mainWindow[kA];
    const QList<ShownWindow> before = e2e::shownWindows(pair().pid(kA));
    // The signature line under the user's name: (70, 48), 20 high.
    clickAt(main, QPoint(100, 58));
    const ShownWindow editor = pair().NewWindow(kA, before);
    ASSERT_FALSE(editor.isEmpty()) << "the signature line opened no editor";
    EXPECT_EQ(editor.rect.size(), QSize(360, 270));
    e2e::saveScreenshot(QStringLiteral("window-faults-signature-editor"), editor.rect);

    // The editor has the focus, its cursor after the text.
    xdotool({"windowfocus", "--sync", editor.id});
    xdotool({"type", "--delay", "80", "ok"});
    // OK at the bottom right: (w - 90, h - 35) to (w - 15, h - 6).
    clickAt(editor.id, QPoint(editor.rect.width() - 52, editor.rect.height() - 20));
    EXPECT_TRUE(e2e::waitGone(pair().pid(kA), editor.id)) << "OK did not close the editor";
    EXPECT_TRUE(demo().LogShows(QString::fromUtf8("signature of 1000: 欢迎试用ok"), 20000))
        << "the editor did not start from the signature:\n"
        << e2e::readAll(demo().Log()).right(2000).toStdString();
}

// The history button opens the history in the side panel and is not left pressed by it: not
// while the panel is open, not after its strip closed it.
TEST_F(E2eWindowFaults, TheHistoryButtonIsNotLeftPressedByItsPanel) {
    const ShownWindow chat = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8("张三"), 0);
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
    const auto button = [&] {
        xdotool({"mousemove", "0", "0"});
        xdotool({"windowraise", chat.id});
        return e2e::grabScreen(at.historyButton().translated(e2e::windowRect(chat.id).topLeft()));
    };
    const QImage idle = button();
    ASSERT_FALSE(idle.isNull());
    const auto looksIdle = [&] { return waitUntil([&] { return differingPixels(button(), idle) == 0; }, 5000); };

    clickAt(chat.id, at.history());
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() > chat.rect.width(); }, 20000))
        << "the history panel did not open";
    EXPECT_TRUE(looksIdle()) << "the history button stays pressed while its panel is open";
    e2e::saveScreenshot(QStringLiteral("window-faults-history-open"), e2e::windowRect(chat.id));

    clickAt(chat.id, at.toggle(e2e::windowRect(chat.id).width()));
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() == chat.rect.width(); }, 20000))
        << "the strip did not close the history panel";
    EXPECT_TRUE(looksIdle()) << "the history button stays pressed after its panel closed";
    e2e::saveScreenshot(QStringLiteral("window-faults-history-closed"), e2e::windowRect(chat.id));
    EXPECT_TRUE(closeChat(kA, chat));
}

// The file button's dialog opens in A's documents folder (a bare name typed there is found
// there), and the next one where the last file came from. B saves the first offer with its save
// link: it lands in the documents folder below B's own home.
TEST_F(E2eWindowFaults, TheSendFileDialogOpensWhereFilesAreKeptAndBSavesBelowItsOwnHome) {
    const ShownWindow chatA = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8("张三"), 0);
    ASSERT_FALSE(chatA.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces atA{chatA.rect.width(), chatA.rect.height()};
    const struct {
        const char* name;
        QString typed;
        QString offered;
    } rows[] = {
        {"the first dialog opens in the documents folder", kInDocuments, kInDocuments},
        {"a file from elsewhere, by its whole path", elsewhere() + kElsewhereFirst, kElsewhereFirst},
        {"the next dialog opens where that file was", kElsewhereSecond, kElsewhereSecond},
    };
    int shot = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        xdotool({"mousemove", "0", "0"});
        const QList<ShownWindow> before = e2e::shownWindows(pair().pid(kA));
        clickAt(chatA.id, atA.tool(0));
        ASSERT_TRUE(pair().ChooseInDialog(kA, before, row.typed,
                                          QStringLiteral("window-faults-send-file-dialog-%1").arg(++shot)))
            << "the dialog did not find " << row.typed.toStdString();
        EXPECT_TRUE(pair().DisplayHas(kA, row.offered)) << "A's display shows no request for the file";
    }

    // B's chat window comes up with the offers; the save link of the first one.
    const ShownWindow chatB = pair().WindowNamed(kB, QString::fromUtf8("演示用户"), 30000);
    ASSERT_FALSE(chatB.isEmpty()) << "B's chat window did not come up with the offer";
    xdotool({"windowmove", chatB.id, "640", "300"});
    waitUntil([&] { return e2e::windowRect(chatB.id).topLeft() == QPoint(640, 300); }, 10000);
    const QString saveLink =
        QStringLiteral("[...document.querySelectorAll('a')].filter(a => /^IDSAVE[0-9]+$/.test(a.id) && "
                       "a.parentElement.innerText.includes('%1')).pop()")
            .arg(kInDocuments);
    ASSERT_TRUE(demo().PageShows(
        kB, QStringLiteral("display"), QStringLiteral("String(!!(%1))").arg(saveLink),
        [](const QString& v) { return v == QLatin1String("true"); }, 30000))
        << "B's display shows no offer";
    ASSERT_TRUE(pair().ClickInPage(kB, chatB.id, QStringLiteral("display"), saveLink));
    EXPECT_TRUE(pair().DisplayHas(kB, QString::fromUtf8("接收完毕"), 30000)) << "B's display never said it arrived";

    const QString atB = pair().Home(kB) + QStringLiteral("/Documents/ZAV_PC/") + kInDocuments;
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(atB).size() == 24; }, 20000))
        << "nothing whole at " << atB.toStdString();
    for (const QString& other :
         {pair().Home(kA) + QStringLiteral("/Documents/ZAV_PC/"),
          QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/ZAV_PC/")})
        EXPECT_FALSE(QFile::exists(other + kInDocuments)) << "saved below another home: " << other.toStdString();
    xdotool({"windowraise", chatB.id});
    e2e::saveScreenshot(QStringLiteral("window-faults-received-at-b"), e2e::windowRect(chatB.id));
}

namespace {

// Where the leftmost link of the bottom band of the history panel (the export link, left of the
// clear link) lies in the chat window, found by the links' blue; nothing when none shows. The panel
// stands right of the window's width without it (w), 101 down, as high as the window less 142, with
// a frame of one pixel; its band is the browser's lowest 25 pixels.
std::optional<QPoint> exportLinkOf(const ShownWindow& chat, int w) {
    xdotool({"mousemove", "0", "0"});
    xdotool({"windowraise", chat.id});
    const QRect window = e2e::windowRect(chat.id);
    const QRect band(w + 1 + 170, window.height() - 142 + 101 - 1 - 25, window.width() - 8 - w - 170, 25);
    const QImage shot = e2e::grabScreen(band.translated(window.topLeft()));
    int first = -1, last = -1, top = shot.height(), bottom = -1;
    for (int x = 0; x < shot.width(); ++x) {
        bool blue = false;
        for (int y = 0; y < shot.height(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - 26) < 40 && std::abs(c.green() - 128) < 40 && std::abs(c.blue() - 201) < 40) {
                blue = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (blue && first < 0)
            first = x;
        if (blue)
            last = x;
        // The gap between the two links ends the first.
        if (!blue && first >= 0 && x - last > 8)
            break;
    }
    if (first < 0)
        return std::nullopt;
    return band.topLeft() + QPoint((first + last) / 2, (top + bottom) / 2);
}

} // namespace

// The folder button's chooser opens where the last file came from (a folder there is found by its
// name alone), and so does the history's Export box: a bare name saves the conversation there, not
// in the program's working folder.
TEST_F(E2eWindowFaults, TheFolderAndExportDialogsOpenWhereTheLastFileCameFrom) {
    const ShownWindow chat = pair().OpenChatBySearch(kA, QStringLiteral("zs"), QString::fromUtf8("张三"), 0);
    ASSERT_FALSE(chat.isEmpty()) << "A opened no chat with 张三";
    const ChatWindowPlaces at{chat.rect.width(), chat.rect.height()};
    const struct {
        const char* name;
        int button;
        QString typed;
        QString offered;
    } rows[] = {
        {"a file from elsewhere, by its whole path", 0, elsewhere() + kElsewhereFirst, kElsewhereFirst},
        {"the folder chooser opens where that file was", 2, kFolderElsewhere, kFolderElsewhere},
    };
    int shot = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        xdotool({"mousemove", "0", "0"});
        const QList<ShownWindow> before = e2e::shownWindows(pair().pid(kA));
        clickAt(chat.id, at.tool(row.button));
        ASSERT_TRUE(pair().ChooseInDialog(kA, before, row.typed,
                                          QStringLiteral("window-faults-send-folder-dialog-%1").arg(++shot)))
            << "the dialog did not find " << row.typed.toStdString();
        EXPECT_TRUE(pair().DisplayHas(kA, row.offered)) << "A's display shows no request for it";
    }

    // The history panel's Export link; a bare name in its Save As box.
    clickAt(chat.id, at.history());
    ASSERT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() > at.w; }, 20000));
    ASSERT_TRUE(demo().PageShows(kA, QStringLiteral("history"), QStringLiteral("document.readyState"),
                                 [](const QString& v) { return v == QLatin1String("complete"); }));
    std::optional<QPoint> link;
    ASSERT_TRUE(waitUntil([&] { return (link = exportLinkOf(chat, at.w)).has_value(); }, 10000))
        << "no export link in the history panel";
    const QString exported = elsewhere() + QStringLiteral("e2e-export.mht");
    const QString stray = QDir::current().filePath(QStringLiteral("e2e-export.mht"));
    const QList<ShownWindow> before = e2e::shownWindows(pair().pid(kA));
    clickAt(chat.id, *link);
    const ShownWindow dialog = pair().NewWindow(kA, before);
    ASSERT_FALSE(dialog.isEmpty()) << "the export link opened no dialog";
    e2e::saveScreenshot(QStringLiteral("window-faults-export-dialog"), dialog.rect);
    xdotool({"windowfocus", "--sync", dialog.id});
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "60", "e2e-export"});
    for (int attempt = 0; attempt < 3 && pair().Shown(kA, dialog.id); ++attempt) {
        xdotool({"key", "Return"});
        e2e::waitGone(pair().pid(kA), dialog.id, 5000);
    }
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(exported).size() > 0; }, 20000))
        << "nothing exported to " << exported.toStdString();
    EXPECT_FALSE(QFile::exists(stray)) << "exported into the program's working folder";
    QFile::remove(stray);
    const int opened = e2e::windowRect(chat.id).width();
    clickAt(chat.id, at.history());
    EXPECT_TRUE(waitUntil([&] { return e2e::windowRect(chat.id).width() < opened; }, 20000));
}

// The settings' browse button opens the folder chooser at the folder in the file-folder field. A's
// is the default, below its documents folder, and not made yet: the chooser opens at the documents
// folder, which "." then picks, and OK saves it.
TEST_F(E2eWindowFaults, TheSettingsFolderChooserOpensAtTheFolderOfItsField) {
    const QString documents = pair().Home(kA) + QStringLiteral("/Documents");
    ASSERT_FALSE(QFileInfo::exists(documents + QStringLiteral("/ZAV_PC"))) << "A's file folder is there already";
    const QString file = demo().Prog(kA) + QStringLiteral("VantrelSetupFile.QN");
    const QString main = pair().mainWindow[kA];
    const QRect r = e2e::windowRect(main);
    const QList<ShownWindow> before = e2e::shownWindows(pair().pid(kA));
    clickAt(main, QPoint(r.width() - 85, r.height() - 20));
    const ShownWindow settings = e2e::waitForWindow(pair().pid(kA), [&](const ShownWindow& w) {
        return w.rect.size() == QSize(530, 470) &&
               std::none_of(before.begin(), before.end(), [&](const ShownWindow& b) { return b.id == w.id; });
    });
    ASSERT_FALSE(settings.isEmpty()) << "no settings dialog";
    // The network page (the second page button), then the file folder's browse button.
    clickAt(settings.id, QPoint(97, 51));
    const QList<ShownWindow> beforeChooser = e2e::shownWindows(pair().pid(kA));
    clickAt(settings.id, QPoint(463, 215));
    const bool chosen = pair().ChooseInDialog(kA, beforeChooser, QStringLiteral("."),
                                              QStringLiteral("window-faults-settings-folder-chooser"));
    EXPECT_TRUE(chosen) << "the chooser did not open where \".\" is a folder";
    if (chosen) {
        // OK (75 x 29, right-aligned above the bottom margin).
        clickAt(settings.id, QPoint(settings.rect.width() - 90 - 37, settings.rect.height() - 21));
        EXPECT_TRUE(waitUntil(
            [&] {
                CSetupData setup;
                return setup.Load(file) == 1 && QDir::cleanPath(setup.m_fileFolder) == documents;
            },
            10000))
            << "the chooser gave another folder than " << documents.toStdString();
    } else {
        clickAt(settings.id, QPoint(settings.rect.width() - 21, 8));
    }
    EXPECT_TRUE(e2e::waitGone(pair().pid(kA), settings.id));
}
