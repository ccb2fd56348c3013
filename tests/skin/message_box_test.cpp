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
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// A language file in the program's format (UTF-16LE with its mark) for the duration of a test.
class LanguageFile {
public:
    explicit LanguageFile(const QString& text) {
        m_path = m_dir.filePath("Multi_test.ini");
        QFile f(m_path);
        f.open(QIODevice::WriteOnly);
        f.write("\xFF\xFE");
        f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        f.close();
        g_arrIniLines.clear();
        g_strLangFile = m_path;
    }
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
    QTimer::singleShot(0, [action] {
        Box* box = nullptr;
        waitUntil([&] { return (box = qobject_cast<Box*>(QApplication::activeModalWidget())) != nullptr; });
        if (box)
            action(box);
    });
}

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

    CMessageBoxOk failed;
    failed.show();
    EXPECT_EQ(failed.m_title, QStringLiteral("Failed"));
    EXPECT_EQ(buttonText(&failed, IDOK), QStringLiteral("Again"));
    EXPECT_EQ(failed.m_link.Text(), QStringLiteral("Reset"));
    EXPECT_NE(platform::DlgItem(&failed, 1124), nullptr) << "the e-mail field";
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
    whenShown<CMessageBox>([](CMessageBox* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, IDOK))->click(); });
    EXPECT_EQ(CQNUtility::ShowMessageBox(QStringLiteral("ok?")), 1);

    whenShown<CMessageBox>(
        [](CMessageBox* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, IDCANCEL))->click(); });
    EXPECT_EQ(CQNUtility::ShowMessageBox(QStringLiteral("cancel?")), 0);

    // The caption's close button ends with cancel too; Escape and Enter change nothing first.
    whenShown<CMessageBox>([](CMessageBox* box) {
        QTest::keyClick(box, Qt::Key_Escape);
        QTest::keyClick(box, Qt::Key_Return);
        if (box->isVisible())
            platform::sendMessage(box, platform::WM_COMMAND, ID_CUST_CLOSE);
    });
    EXPECT_EQ(CQNUtility::ShowMessageBox(QStringLiteral("close?"), nullptr, 1), 0);

    whenShown<CMessageBoxOk>(
        [](CMessageBoxOk* box) { qobject_cast<QPushButton*>(platform::DlgItem(box, IDOK))->click(); });
    EXPECT_EQ(CQNUtility::ShowMessageBoxOk(QStringLiteral("sign-in failed")), 1);
}

TEST(MessageBox, EscapeAndEnterAreSwallowed) {
    CMessageBoxOk box;
    box.show();
    auto* edit = qobject_cast<QLineEdit*>(platform::DlgItem(&box, 1124));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(edit, key);
        QTest::keyClick(&box, key);
    }
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.result(), 0);
}

TEST(MessageBox, ResetLinkEncodesUserAndEmail) {
    EXPECT_EQ(RetrievePasswordUrl("http://oa.example", "张 三&x=1", "a+b@c.d&admin=1"),
              QStringLiteral("http://oa.example/vantrel/retrieve_pwd.php?username=%E5%BC%A0%20%E4%B8%89%26x%3D1"
                             "&email=a%2Bb%40c.d%26admin%3D1"));
    EXPECT_EQ(RetrievePasswordUrl("http://oa", "plain", "me@x.org"),
              QStringLiteral("http://oa/vantrel/retrieve_pwd.php?username=plain&email=me%40x.org"));
}

TEST(MessageBox, LinkSendsTheRequestOnlyWhenPressedAndReleasedOnIt) {
    RecordingHost host;
    SetPasswordResetHost(&host);
    {
        CMessageBoxOk box;
        box.show();
        qobject_cast<QLineEdit*>(platform::DlgItem(&box, 1124))->setText(QStringLiteral("me@x.org"));
        const QPoint onLink = box.LinkRect().center();

        QTest::mousePress(&box, Qt::LeftButton, {}, onLink);
        QTest::mouseMove(&box, QPoint(30, 30));
        QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(30, 30));
        EXPECT_TRUE(host.requests.isEmpty());
        EXPECT_TRUE(box.isVisible());

        QTest::mousePress(&box, Qt::LeftButton, {}, onLink);
        QTest::mouseRelease(&box, Qt::LeftButton, {}, onLink);
        EXPECT_EQ(host.requests, QStringList{"zhang|me@x.org"});
        EXPECT_EQ(box.result(), IDOK);
        EXPECT_FALSE(box.isVisible());
    }
    SetPasswordResetHost(nullptr);
    CMessageBoxOk alone;
    alone.show();
    QTest::mousePress(&alone, Qt::LeftButton, {}, alone.LinkRect().center());
    QTest::mouseRelease(&alone, Qt::LeftButton, {}, alone.LinkRect().center());
    EXPECT_EQ(alone.result(), IDOK) << "without a main window the box just closes with OK";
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
    for (int x = 0; x < box.width(); ++x)
        black |= shot.pixel(x, h / 2) == qRgb(0, 0, 0) || shot.pixel(x, h / 2 - 2) == qRgb(0, 0, 0);
    EXPECT_TRUE(black) << "the message in black across the middle";

    // Optional: pictures of a sample box and the sign-in box for a person to look at.
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (!folder.isEmpty()) {
        ThemeState::Instance().SetProgramFolder(QCoreApplication::applicationDirPath() + "/../bin/");
        ThemeState::Instance().ApplyTheme(1);
        ThemeState::Instance().InitTheme(1);
        g_arrIniLines.clear();
        g_strLangFile = QCoreApplication::applicationDirPath() + "/../bin/Language/Multi_eng.ini";
        RecordingHost host;
        SetPasswordResetHost(&host);
        CMessageBox box;
        box.m_text = QStringLiteral("The settings were saved. Restart the program to apply them?");
        box.show();
        box.grab().save(QString::fromLocal8Bit(folder) + "/message_box.png");
        CMessageBoxOk failed;
        failed.m_text = QStringLiteral("用户名或密码错误。");
        failed.show();
        failed.grab().save(QString::fromLocal8Bit(folder) + "/message_box_ok.png");
        CCustDialog sample(100);
        sample.m_title = QStringLiteral("ZAV PC客户端");
        sample.resize(520, 360);
        sample.show();
        sample.grab().save(QString::fromLocal8Bit(folder) + "/skinned_dialog.png");
        SetPasswordResetHost(nullptr);
        g_arrIniLines.clear();
        g_strLangFile.clear();
        ThemeState::Instance().SetProgramFolder(QString());
        ThemeState::Instance().ApplyTheme(17);
    }
}
