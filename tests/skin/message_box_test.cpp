/*
 * Shows CMessageBox and CMessageBoxOk as real widgets and checks their captions, result codes,
 * keys, reset link, sizes and painted pixels. Captions are read through the globals g_strLangFile
 * and g_arrIniLines, so a test that checks them sets the path and empties the lines before it
 * shows a box, and empties the path again afterwards. Modal runs queue their action first with
 * whenShown, because exec() returns only once the box has ended. The painting tests put theme 17
 * on the shared ThemeState, grab the box and look for known colours, or for the black squares that
 * longReason places at both ends of a message.
 */
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "platform/ui.h"
#include "skin/message_box.h"
#include "skin/theme_images.h"
#include "support/skin_helpers.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// A language file in the program's format (UTF-16LE with its mark) for the duration of a test.
class LanguageFile {
public:
    // Takes over both globals for the life of the object, so two of these must not overlap: the
    // first to end would empty the path the other still uses. Clearing g_arrIniLines matters as
    // much as setting the path, as lines left from an earlier test could otherwise answer for this
    // file.
    explicit LanguageFile(const QString& text) {
        m_path = m_dir.filePath("Multi_test.ini");
        QFile f(m_path);
        f.open(QIODevice::WriteOnly);
        f.write("\xFF\xFE");
        // utf16() gives the code units in the machine's byte order, which matches the FF FE mark
        // on a little-endian machine. Each unit takes two bytes, so "Yes" is written as 6 bytes.
        f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        f.close();
        g_arrIniLines.clear();
        g_strLangFile = m_path;
    }
    // Runs before the members are destroyed, so the path is already empty when m_dir removes the
    // folder with the file in it.
    ~LanguageFile() {
        g_arrIniLines.clear();
        g_strLangFile.clear();
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

const QString kTexts =
    QStringLiteral("[Setting]\r\nLanguage=Test\r\n[String]\r\nMESSAGE_TEXT_TITLE=Notice\r\n"
                   "MESSAGE_BTN_OK=Yes\r\nMESSAGE_BTN_CANCEL=No\r\nMESSAGE_TEXT_PASS_TITLE=Failed\r\n"
                   "MESSAGE_BTN_OK_OK=Again\r\nMESSAGE_BTN_OK_FINDPASS=Reset\r\n");

QString buttonText(QWidget* box, int id) {
    auto* button = qobject_cast<QPushButton*>(platform::DlgItem(box, id));
    return button ? button->text() : QStringLiteral("<none>");
}

// Runs action on the modal box once it is up.
template <class Box> void whenShown(std::function<void(Box*)> action) {
    // Call this before exec(): the zero timer fires only when an event loop runs, which is then
    // the box's own. The action is copied into the timer's closure, but what it captured by
    // reference must still exist when it runs.
    QTimer::singleShot(0, [action] {
        Box* box = nullptr;
        // The active modal widget is taken only if it is a Box, so the action also reaches a box
        // made inside ShowMessageBox, to which the test holds no pointer. If none turns up, box
        // stays null and the action is skipped.
        waitUntil([&] { return (box = qobject_cast<Box*>(QApplication::activeModalWidget())) != nullptr; });
        if (box)
            action(box);
    });
}

// Names a fixed user and notes each reset request as user|email instead of opening a page.
class RecordingHost : public PasswordResetHost {
public:
    QStringList requests;
    QString SignedInUserName() const override { return QStringLiteral("zhang"); }
    void OpenRetrievePasswordPage(const QString& user, const QString& email) override {
        requests << user + "|" + email;
    }
};

} // namespace

TEST(MessageBox, TextsComeFromTheLanguageFile) {
    LanguageFile lang(kTexts);
    CMessageBox box;
    box.m_text = QStringLiteral("Saved.");
    box.show();
    EXPECT_EQ(box.m_title, QStringLiteral("Notice"));
    EXPECT_EQ(buttonText(&box, IDOK), QStringLiteral("Yes"));
    EXPECT_EQ(buttonText(&box, IDCANCEL), QStringLiteral("No"));
    EXPECT_EQ(box.m_resizable, 0);
    EXPECT_EQ(box.m_showMaxButton, 0);
    EXPECT_EQ(box.m_taskbarButton, 1);

    RecordingHost host;
    // This box takes keys of its own from the same file, so its OK button reads "Again" where the
    // plain box has "Yes".
    CMessageBoxOk failed(host);
    failed.show();
    EXPECT_EQ(failed.m_title, QStringLiteral("Failed"));
    EXPECT_EQ(buttonText(&failed, IDOK), QStringLiteral("Again"));
    EXPECT_EQ(failed.m_link.Text(), QStringLiteral("Reset"));
    EXPECT_NE(platform::DlgItem(&failed, 1124), nullptr) << "the e-mail field";
}

// Each caption stands inside its button's picture, after the picture's 17-pixel text offset, in
// every language the program ships.
TEST(MessageBox, CaptionsFitTheirButtonsInEveryShippedLanguage) {
    // The shipped files are read where they lie in the source tree, without LanguageFile, so the
    // globals are set by hand for each file and emptied after the loop.
    for (const char* file : {"Multi_eng.ini", "Multi_chs.ini"}) {
        SCOPED_TRACE(file);
        g_strLangFile = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../client/res/Language/") + QLatin1String(file);
        g_arrIniLines.clear();
        CMessageBox box;
        box.show();
        RecordingHost host;
        CMessageBoxOk failed(host);
        failed.show();
        const std::pair<QWidget*, int> buttons[] = {{&box, IDOK}, {&box, IDCANCEL}, {&failed, IDOK}};
        for (const auto& [dialog, id] : buttons) {
            auto* button = qobject_cast<QPushButton*>(platform::DlgItem(dialog, id));
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->text().isEmpty());
            // The text is measured in the dialog's font. A caption 50 pixels wide needs a button
            // of at least 17 + 50 = 67 pixels.
            EXPECT_LE(17 + QFontMetrics(dialog->font()).horizontalAdvance(button->text()), button->width())
                << button->text().toStdString();
        }
    }
    g_strLangFile.clear();
    g_arrIniLines.clear();
}

TEST(MessageBox, MissingLanguageFileGivesEmptyCaptions) {
    g_arrIniLines.clear();
    g_strLangFile = QDir::temp().filePath("no-such-language-file.ini");
    CMessageBox box;
    box.show();
    EXPECT_EQ(box.m_title, QString());
    EXPECT_EQ(buttonText(&box, IDOK), QString());
    g_strLangFile.clear();
}

TEST(MessageBox, ResultCodes) {
    LanguageFile lang(kTexts);
    const auto click = [](int id) {
        return [id](QDialog* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, id))->click(); };
    };
    const struct {
        const char* name;
        std::function<void(QDialog*)> act;
        int result;
    } cases[] = {
        {"OK button", click(IDOK), IDOK},
        {"Cancel button", click(IDCANCEL), IDCANCEL},
        // Escape and Enter change nothing (Escape would end with 0, Enter with OK); then the
        // caption's close button ends with cancel.
        {"keys, then the close button",
         [](QDialog* box) {
             QTest::keyClick(box, Qt::Key_Escape);
             QTest::keyClick(box, Qt::Key_Return);
             if (box->isVisible())
                 platform::sendMessage(box, platform::WM_COMMAND, ID_CUST_CLOSE);
         },
         IDCANCEL},
    };
    // What no path of the box gives: a box the action left open ends with it.
    constexpr int kLeftOpen = 99;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each action runs for both message types, as the way the text is laid out must not alter
        // the result.
        for (int type : {0, 1}) {
            CMessageBox box;
            box.m_text = QStringLiteral("Go on?");
            box.m_type = type;
            whenShown<CMessageBox>([&](CMessageBox* shown) {
                c.act(shown);
                // An action that fails to end the box would leave exec() waiting for ever; ending
                // it here turns that into a failed comparison.
                if (shown->isVisible())
                    shown->done(kLeftOpen);
            });
            EXPECT_EQ(box.exec(), c.result) << "type " << type;
        }
    }

    // The entry points report OK as 1 and anything else as 0.
    whenShown<CMessageBox>([](CMessageBox* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, IDOK))->click(); });
    EXPECT_EQ(CQNUtility::ShowMessageBox(QStringLiteral("ok?")), 1);
    whenShown<CMessageBox>(
        [](CMessageBox* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, IDCANCEL))->click(); });
    // exec() gave IDCANCEL for this button above; the entry point turns it into 0.
    EXPECT_EQ(CQNUtility::ShowMessageBox(QStringLiteral("cancel?")), 0);
    whenShown<CMessageBoxOk>(
        [](CMessageBoxOk* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, IDOK))->click(); });
    RecordingHost host;
    EXPECT_EQ(CQNUtility::ShowMessageBoxOk(host, QStringLiteral("sign-in failed")), 1);
    whenShown<CMessageBoxOk>(
        [](CMessageBoxOk* box) { platform::sendMessage(box, platform::WM_COMMAND, ID_CUST_CLOSE); });
    EXPECT_EQ(CQNUtility::ShowMessageBoxOk(host, QStringLiteral("sign-in failed")), 0);
    // Neither OK nor the close button asks the host for a reset; that is left to the link.
    EXPECT_TRUE(host.requests.isEmpty());
}

TEST(MessageBox, EscapeAndEnterAreSwallowed) {
    RecordingHost host;
    CMessageBoxOk box(host);
    box.show();
    auto* edit = qobject_cast<QLineEdit*>(platform::DlgItem(&box, 1124));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Qt tells the main Return key from the keypad's Enter, so both are tried, each on the field
    // and on the box itself. result() is 0 for a dialog still open and for a rejected one alike,
    // so isVisible() below is what shows that Escape did nothing.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(edit, key);
        QTest::keyClick(&box, key);
    }
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.result(), 0);
}

TEST(MessageBox, ResetLinkEncodesUserAndEmail) {
    // An ampersand in a value must become %26, or it would begin a new parameter: "&x=1" stays
    // part of the user name and "&admin=1" part of the e-mail. The plus becomes %2B because a
    // form-style query reads a bare plus as a space. Characters outside ASCII go out as their
    // UTF-8 bytes, so 张 is %E5%BC%A0.
    EXPECT_EQ(RetrievePasswordUrl("http://oa.example", "张 三&x=1", "a+b@c.d&admin=1"),
              QStringLiteral("http://oa.example/vantrel/retrieve_pwd.php?username=%E5%BC%A0%20%E4%B8%89%26x%3D1"
                             "&email=a%2Bb%40c.d%26admin%3D1"));
    // Letters and the dot pass unchanged, while the @ is escaped even in an ordinary address.
    EXPECT_EQ(RetrievePasswordUrl("http://oa", "plain", "me@x.org"),
              QStringLiteral("http://oa/vantrel/retrieve_pwd.php?username=plain&email=me%40x.org"));
}

TEST(MessageBox, LinkSendsTheRequestOnlyWhenPressedAndReleasedOnIt) {
    RecordingHost host;
    {
        CMessageBoxOk box(host);
        box.show();
        qobject_cast<QLineEdit*>(platform::DlgItem(&box, 1124))->setText(QStringLiteral("me@x.org"));
        const QPoint onLink = box.LinkRect().center();

        QTest::mousePress(&box, Qt::LeftButton, {}, onLink);
        // (30, 30) lies in the caption band, above the line at y 50, so the release misses the
        // link although the press hit it.
        QTest::mouseMove(&box, QPoint(30, 30));
        QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(30, 30));
        EXPECT_TRUE(host.requests.isEmpty());
        EXPECT_TRUE(box.isVisible());

        QTest::mousePress(&box, Qt::LeftButton, {}, onLink);
        QTest::mouseRelease(&box, Qt::LeftButton, {}, onLink);
        // The request joins the host's signed-in user with the text of field 1124. Following the
        // link also ends the box with IDOK, as its OK button does.
        EXPECT_EQ(host.requests, QStringList{"zhang|me@x.org"});
        EXPECT_EQ(box.result(), IDOK);
        EXPECT_FALSE(box.isVisible());
    }
}

namespace {

// Top-left corners of the solid dark squares (at least 5 x 5 pixels of near-black) in an area
// of a picture; the messages below start and end with a black square, whose ink no letter has.
QList<QPoint> solidSquares(const QImage& shot, const QRect& area) {
    // The limit of 60 passes near-black ink and drops the paler pixels of smoothed edges.
    const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 60; };
    QList<QPoint> found;
    // QRect's bottom() and right() are inclusive, so the + 4 keeps the 5 x 5 block inside the
    // area. Rows are scanned from the top, so the squares come out ordered by height; the test
    // that compares squares[0] with squares[1] relies on this.
    for (int y = area.top(); y + 4 <= area.bottom(); ++y) {
        for (int x = area.left(); x + 4 <= area.right(); ++x) {
            bool solid = true;
            for (int dy = 0; dy < 5 && solid; ++dy)
                for (int dx = 0; dx < 5 && solid; ++dx)
                    solid = dark(x + dx, y + dy);
            if (!solid)
                continue;
            // A 9 x 9 square holds 25 such blocks, at offsets 0 to 4 each way. All lie within 12
            // pixels of the first one found, so the square counts once; two separate squares
            // closer than that on both axes would merge.
            const bool known = std::any_of(found.cbegin(), found.cend(), [&](const QPoint& p) {
                return std::abs(p.x() - x) < 12 && std::abs(p.y() - y) < 12;
            });
            if (!known)
                found.append(QPoint(x, y));
        }
    }
    return found;
}

const QString kSquare = QStringLiteral("\u25A0");

// longReason(2) gives the square, reason0, reason1 and the square again, with single spaces
// between. With both squares in the picture, neither end of the message was cut off.
QString longReason(int words) {
    QString text = kSquare;
    for (int i = 0; i < words; ++i)
        text += QStringLiteral(" reason%1").arg(i);
    return text + QStringLiteral(" ") + kSquare;
}

} // namespace

TEST(MessageBox, WholeMessageIsShownHoweverLong) {
    ThemeState::Instance().ApplyTheme(17);
    const struct {
        const char* name;
        int type;
        int words;
    } cases[] = {
        {"one line wider than the box", 0, 12},
        {"more than one line can hold", 0, 120},
        {"wrapped, taller than the box", 1, 60},
        {"short", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMessageBox box;
        box.m_text = longReason(c.words);
        box.m_type = c.type;
        box.show();
        const int w = box.width(), h = box.height();
        // The box may grow with its message, but not past the free area of the screen.
        ASSERT_LE(w, box.screen()->availableGeometry().width());
        ASSERT_LE(h, box.screen()->availableGeometry().height());
        // The message lies between the caption band and the buttons' band, inside the box.
        const QRect band(1, 51, w - 2, h - 40 - 51);
        const QList<QPoint> squares = solidSquares(box.grab().toImage(), band);
        EXPECT_EQ(squares.size(), 2) << "the first and the last character are both drawn";
    }
}

// A wrapped paragraph a little too tall for the box makes it only as wide as that takes, in
// lines one reads at a glance: not one line across the screen. The whole of it still shows.
TEST(MessageBox, AWrappedParagraphWidensOnlyToReadableLines) {
    ThemeState::Instance().ApplyTheme(17);
    CMessageBox box;
    box.m_text = longReason(22);
    box.m_type = 1;
    box.show();
    const int w = box.width(), h = box.height();
    EXPECT_GT(w, 340) << "the paragraph is too tall for the box at its own width";
    EXPECT_LE(w, 560);
    const QList<QPoint> squares = solidSquares(box.grab().toImage(), QRect(1, 51, w - 2, h - 40 - 51));
    ASSERT_EQ(squares.size(), 2) << "the first and the last character are both drawn";
    // On a single line both squares would start at the same height, so more than 10 pixels between
    // them means a further line.
    EXPECT_GT(squares[1].y(), squares[0].y() + 10) << "wrapped over more than one line";
}

TEST(MessageBox, FailedSignInBoxShowsTheWholeReasonAboveItsTexts) {
    ThemeState::Instance().ApplyTheme(17);
    for (int words : {1, 14, 40}) {
        SCOPED_TRACE(words);
        RecordingHost host;
        CMessageBoxOk box(host);
        box.m_text = longReason(words);
        box.show();
        const CMessageBoxOk::Layout layout = box.ComputeLayout();
        const QImage shot = box.grab().toImage();
        // The message and each fixed text in turn, none overlapping the next.
        int bottom = layout.message.bottom();
        // bottom moves down the box: it begins at the message's last row, and each text must start
        // below the one before it. A long message that ran into the texts would fail at the first
        // of them.
        for (const auto& line : layout.lines) {
            EXPECT_GT(line.rect.top(), bottom) << qPrintable(line.text);
            bottom = line.rect.bottom();
        }
        QWidget* edit = platform::DlgItem(&box, 1124);
        EXPECT_GT(edit->geometry().top(), bottom) << "the e-mail field below the texts";
        EXPECT_LE(edit->geometry().bottom(), box.height() - 40) << "and above the buttons' band";
        // This area takes in the fixed texts and the field as well, so the count is 2 only if none
        // of their ink forms a solid 5 x 5 block.
        const QList<QPoint> squares = solidSquares(shot, QRect(1, 51, box.width() - 2, box.height() - 92));
        EXPECT_EQ(squares.size(), 2) << "the first and the last character are both drawn";
    }
}

TEST(MessageBox, BandsAndTextArePainted) {
    ThemeState::Instance().ApplyTheme(17);
    CMessageBox box;
    box.m_text = QStringLiteral("WWWWWWWW");
    box.show();
    const QImage shot = box.grab().toImage();
    const int h = box.height();
    EXPECT_EQ(shot.pixel(5, 70), qRgb(232, 235, 242)) << "the band";
    EXPECT_EQ(shot.pixel(5, 30), qRgb(255, 133, 32)) << "the caption band keeps the theme";
    EXPECT_EQ(shot.pixel(5, 50), qRgb(0xC3, 0xCE, 0xDE)) << "band line at 50";
    EXPECT_EQ(shot.pixel(5, h - 40), qRgb(0xC3, 0xCE, 0xDE)) << "band line at height - 40";
    bool black = false;
    // A W has ink at every height, so a row through the text crosses its strokes. Only pure black
    // counts, and one such pixel in either row, h / 2 or two pixels above it, is enough.
    for (int x = 0; x < box.width(); ++x)
        black |= shot.pixel(x, h / 2) == qRgb(0, 0, 0) || shot.pixel(x, h / 2 - 2) == qRgb(0, 0, 0);
    EXPECT_TRUE(black) << "the message in black across the middle";

    // Optional: pictures of a sample box and the sign-in box for a person to look at.
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    // Without the variable this part is skipped. The folder it names must already exist, as save()
    // does not create it.
    if (!folder.isEmpty()) {
        ThemeState::Instance().SetProgramFolder(QCoreApplication::applicationDirPath() + "/../bin/");
        ThemeState::Instance().ApplyTheme(1);
        ThemeState::Instance().InitTheme(1);
        g_arrIniLines.clear();
        g_strLangFile = QCoreApplication::applicationDirPath() + "/../bin/Language/Multi_eng.ini";
        RecordingHost host;
        CMessageBox box;
        box.m_text = QStringLiteral("The settings were saved. Restart the program to apply them?");
        box.show();
        box.grab().save(QString::fromLocal8Bit(folder) + "/message_box.png");
        CMessageBoxOk failed(host);
        failed.m_text = QStringLiteral("用户名或密码错误。");
        failed.show();
        failed.grab().save(QString::fromLocal8Bit(folder) + "/message_box_ok.png");
        CCustDialog sample(100);
        sample.m_title = QStringLiteral("ZAV PC客户端");
        sample.resize(520, 360);
        sample.show();
        sample.grab().save(QString::fromLocal8Bit(folder) + "/skinned_dialog.png");
        // The language globals and ThemeState outlive this test, so they are put back for the
        // tests that follow. The program folder is reset before theme 17 is applied, so that the
        // theme is not applied with the sample's folder still set.
        g_arrIniLines.clear();
        g_strLangFile.clear();
        ThemeState::Instance().SetProgramFolder(QString());
        ThemeState::Instance().ApplyTheme(17);
    }
}
