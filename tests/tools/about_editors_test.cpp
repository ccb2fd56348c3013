// The about box (its texts, panel colour, logo and links), the signature and page-address
// editors and the dynamic-password box: their keys, what they hand back, their texts and fills.

#include "core/log_file.h"
#include "core/qn_utility_drawing.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "app/app.h"
#include "skin/png_button.h"
#include "skin/small_controls.h"
#include "skin/theme_images.h"
#include "support/screenshot.h"
#include "tools/chinese_texts.h"
#include "tools/dg_edit_sign.h"
#include "tools/dg_secure_pass.h"
#include "tools/dlg_about_box.h"
#include "support/modal_run.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testsupport::runModal;

namespace {

// Compares each channel by itself and ignores alpha. With the default tolerance a red of 216
// matches 228 but not 229.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Every address the links open, in order.
class OpenedAddresses {
public:
    // Opener() gives access to the stored function itself, so the old one has to be copied before
    // the body replaces it.
    OpenedAddresses() : m_saved(CHyperlink::Opener()) {
        CHyperlink::Opener() = [this](const QString& target) {
            list << target;
            // Reports success without opening anything, so a click in a test starts no browser.
            return true;
        };
    }
    ~OpenedAddresses() { CHyperlink::Opener() = m_saved; }
    QStringList list;

private:
    std::function<bool(const QString&)> m_saved;
};

// The theme record as it was, back after the test.
class SavedTheme {
public:
    SavedTheme() : m_images(ThemeState::Instance().GetThemeImages()) {}
    ~SavedTheme() {
        // Putting the record back is not enough by itself; the reload follows so that the images
        // match it again.
        ThemeState::Instance().GetThemeImages() = m_images;
        ThemeState::Instance().ReloadThemeImage();
    }

private:
    CThemeImages m_images;
};

// Every message Qt's logging saw while it lives.
class CapturedMessages {
public:
    CapturedMessages() {
        // The text is static because Qt's handler is a plain function pointer that carries no
        // object. It is shared by all instances, so a new capture empties it and two must not
        // overlap.
        s_text.clear();
        m_previous = qInstallMessageHandler(&handler);
    }
    ~CapturedMessages() { qInstallMessageHandler(m_previous); }
    static QString text() { return s_text; }

private:
    // Messages are collected and not passed to the previous handler, so they do not show up
    // elsewhere while a capture lives.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { s_text += message + '\n'; }
    static inline QString s_text;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// --- about box ---

TEST(AboutBox, ShowsNameVersionNoticesAndLogoOnTheThemesPanelColour) {
    const ChineseTexts texts;
    // The test changes the program-wide theme record below, and this puts it back even when an
    // ASSERT leaves early.
    const SavedTheme theme;
    CDlgAboutBox box({QStringLiteral("http://oa.example.test"), QStringLiteral("https://blog.example.test/org")},
                     nullptr);
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("关于ZAV PC客户端"));
    EXPECT_EQ(CDlgAboutBox::NameLine(), QStringLiteral("坤衡云平台PC客户端 ") + CvantrelProApp::GetVersionDateText());
    ASSERT_EQ(box.LogoImage().size(), QSize(128, 128));

    // The panel colour is the theme record's, before and after the record changes.
    const auto panelAt = [&](const QImage& shot) { return shot.pixelColor(8, 100); };
    QImage shot = box.grab().toImage();
    // The expected colour is read from the current record, so this check holds whatever theme was
    // active before the test.
    EXPECT_EQ(panelAt(shot), CQNUtility::FromColorRef(ThemeState::Instance().GetThemeImages().PanelColour()));
    // Changes the record behind the open box's back: the box must look the colour up when it
    // paints, not keep the one it was opened with.
    ThemeState::Instance().GetThemeImages().SetTheme(3);
    box.update();
    shot = box.grab().toImage();
    EXPECT_EQ(panelAt(shot), QColor(216, 232, 209));

    // Black text on the three rows, left of the logo.
    for (const int top : {70, 105, 140}) {
        // One pixel with a lightness below 60 in a band 25 high, between x 20 and 229, counts as
        // text. That proves that something dark is drawn there without depending on the font.
        bool dark = false;
        for (int y = top; y < top + 25 && !dark; ++y)
            for (int x = 20; x < 230 && !dark; ++x)
                dark = shot.pixelColor(x, y).lightness() < 60;
        EXPECT_TRUE(dark) << "no text at y " << top;
    }
    // The logo scaled into (240, 55, 80, 80): its middle is its own, outside it the panel.
    const QImage logo = box.LogoImage().scaled(80, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The points are relative to the logo's corner, so (40, 5) is (280, 60) in the box. A
    // tolerance is used because the box's scaling need not give exactly the same pixels as the one
    // above.
    for (const QPoint p : {QPoint(40, 5), QPoint(40, 40), QPoint(10, 70)})
        EXPECT_TRUE(near(shot.pixelColor(QPoint(240, 55) + p), logo.pixelColor(p)))
            << p.x() << "," << p.y() << " " << shot.pixelColor(QPoint(240, 55) + p).name().toStdString();
    // The logo ends at x 320, so x 330 is panel again and must match exactly.
    EXPECT_EQ(shot.pixelColor(330, 100), QColor(216, 232, 209));
    // The OK button ends the box.
    ASSERT_NE(box.OkButton(), nullptr);
    // Leaves 15 pixels to the right edge (90 - 75) and 6 to the bottom (35 - 29).
    EXPECT_EQ(box.OkButton()->geometry(), QRect(box.width() - 90, box.height() - 35, 75, 29));
}

// The settings' lines as the program reads them from "setting.ini".
QStringList settingLines(const char* text) {
    // Spaces at the ends of a line are kept, since the rows below rely on AddressesFrom() to trim
    // them.
    return QString::fromUtf8(text).split(QStringLiteral("\r\n"));
}

TEST(AboutBox, TheAddressesAreTheOrganisationsAndOnlyWebAddressesBecomeLinks) {
    const QString oa = QStringLiteral("http://oa.example.test:8080");
    const struct {
        const char* what;
        const char* settings; // [Setting] lines of setting.ini
        QString oaServer;
        QString site, blog; // the links' addresses, empty: no link
    } rows[] = {
        {"nothing set: the OA server's site and no microblog", "[Setting]\r\nLanguage=English", oa, oa, {}},
        {"both set",
         "[Setting]\r\nAboutSiteUrl=https://www.org.example/\r\nAboutBlogUrl=https://blog.example.test/org",
         oa, QStringLiteral("https://www.org.example/"), QStringLiteral("https://blog.example.test/org")},
        {"spaces around, the scheme and host in capitals",
         "[Setting]\r\nAboutSiteUrl =  HTTPS://WWW.Org.Example/Home  \r\nAboutBlogUrl= http://b.example.test ",
         oa, QStringLiteral("https://www.org.example/Home"), QStringLiteral("http://b.example.test")},
        {"an empty site is the OA server's", "[Setting]\r\nAboutSiteUrl=\r\nAboutBlogUrl=", oa, oa, {}},
        {"no OA server and nothing set", "[Setting]", QString(), {}, {}},
        {"an OA server without a web scheme", "[Setting]", QStringLiteral("oa.example.test"), {}, {}},
        // A value that is set but no web address shows no link, not the OA server instead.
        {"a file", "[Setting]\r\nAboutSiteUrl=file:///etc/passwd\r\nAboutBlogUrl=/home/user/run.sh", oa, {}, {}},
        {"a script", "[Setting]\r\nAboutSiteUrl=javascript:alert(1)\r\nAboutBlogUrl=data:text/html,x", oa, {}, {}},
        {"another program's scheme", "[Setting]\r\nAboutSiteUrl=ftp://org.example\r\nAboutBlogUrl=smb://h/s", oa,
         {}, {}},
        {"no scheme", "[Setting]\r\nAboutSiteUrl=www.org.example\r\nAboutBlogUrl=weibo.example/org", oa, {}, {}},
        {"no host", "[Setting]\r\nAboutSiteUrl=http://\r\nAboutBlogUrl=https:///path", oa, {}, {}},
        {"a space inside", "[Setting]\r\nAboutSiteUrl=http://org example\r\nAboutBlogUrl=http://a.example/x y", oa,
         {}, {}},
        {"the keys in another section",
         "[Setting]\r\n[Other]\r\nAboutSiteUrl=https://x.example\r\nAboutBlogUrl=https://y.example", oa, oa, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const AboutAddresses addresses = CDlgAboutBox::AddressesFrom(settingLines(row.settings), row.oaServer);
        // A null and an empty QString compare equal, so either one passes as "no link".
        EXPECT_EQ(addresses.site, row.site);
        EXPECT_EQ(addresses.blog, row.blog);
    }
}

// Each link the box shows opens its address once, and the box shows a link only where it has an
// address: no "website" line without a site, no microblog link without a microblog.
TEST(AboutBox, EachLinkShownOpensItsAddressExactlyOnce) {
    const ChineseTexts texts;
    const QString site = QStringLiteral("http://oa.example.test:8080");
    const QString blog = QStringLiteral("https://blog.example.test/org");
    const struct {
        const char* what;
        AboutAddresses given;
        QString site, blog; // what the links open, empty: no such link
    } rows[] = {
        {"both", {site, blog}, site, blog},
        {"a site only", {site, {}}, site, {}},
        {"a microblog only", {{}, blog}, {}, blog},
        {"neither", {}, {}, {}},
        // Handed to the box directly, a file or a script is still no link.
        {"no web addresses", {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)")}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OpenedAddresses opened;
        CDlgAboutBox box(row.given, nullptr);
        box.show();
        // The box keeps a pointer for a second site link, but it stays null here; the test adds
        // such a control itself further down.
        EXPECT_EQ(box.m_linkSite2, nullptr) << "the template has no control 1053";
        auto* label = qobject_cast<QLabel*>(platform::DlgItem(&box, CDlgAboutBox::kSiteLabel));
        EXPECT_EQ(label != nullptr, !row.site.isEmpty()) << "the website line goes with its link";
        // Both link pointers must be null exactly when the row expects no link; the ASSERT stops
        // the test here, before the clicks rely on them.
        ASSERT_EQ(box.m_linkSite != nullptr, !row.site.isEmpty());
        ASSERT_EQ(box.m_linkBlog != nullptr, !row.blog.isEmpty());
        if (box.m_linkSite) {
            EXPECT_EQ(box.m_linkSite->text(), row.site);
            EXPECT_EQ(box.m_linkSite->toolTip(), row.site);
        }
        if (box.m_linkBlog) {
            EXPECT_EQ(box.m_linkBlog->text(), QStringLiteral("官方微博"));
            EXPECT_EQ(box.m_linkBlog->toolTip(), row.blog);
        }
        // A second site link, had the box one: its click opens the site too, or nothing.
        auto* extra = new CAboutLink(&box);
        // The id alone makes this control count as the second site link. The box is its parent and
        // deletes it.
        platform::SetDlgItemId(extra, CDlgAboutBox::kLinkSite2);
        extra->setGeometry(20, 150, 50, 16);
        extra->show();

        const struct {
            QWidget* control;
            QString address; // empty: opens nothing
        } clicks[] = {
            {box.m_linkSite, row.site},
            {box.m_linkBlog, row.blog},
            {extra, row.site},
            {label, QString()},
        };
        // Controls the row does not have are null and skipped. The website label is clicked as
        // well, to show that the text beside the link opens nothing.
        for (const auto& c : clicks) {
            if (!c.control)
                continue;
            opened.list.clear();
            QTest::mouseClick(c.control, Qt::LeftButton, {}, QPoint(5, 5));
            // Delivers whatever the click left queued, so that an opening that comes late is seen
            // before the list is compared.
            QCoreApplication::processEvents();
            // The whole list is compared, so a link that opens twice fails just as one that does
            // not open.
            EXPECT_EQ(opened.list, c.address.isEmpty() ? QStringList() : QStringList{c.address})
                << platform::DlgItemId(c.control);
        }
        // A message that names no control of the box, or none at all, opens nothing.
        opened.list.clear();
        // Carries the microblog link's id but is no child of the box, so the id by itself must not
        // be enough to open an address.
        QLabel stranger;
        platform::SetDlgItemId(&stranger, CDlgAboutBox::kLinkBlog);
        platform::sendMessage(&box, WM_LINK_CLICKED, 0, reinterpret_cast<intptr_t>(&stranger));
        platform::sendMessage(&box, WM_LINK_CLICKED, 0, 0);
        EXPECT_TRUE(opened.list.isEmpty());
    }
}

// --- editors and password ---

namespace {

enum class Kind { Sign, Skip, Pass };

// One shape for three dialogs whose edits and result members differ in type and name, so that the
// tests can loop over them. The functions hold a bare pointer to the dialog: they stay valid when
// a Made is moved, but not once its dialog is gone.
struct Made {
    std::unique_ptr<QDialog> dialog;
    QWidget* edit = nullptr;
    std::function<QString()> text;
    std::function<void(const QString&)> type;
    // The dialog's public field the caller reads after OK, as opposed to text, which is what the
    // edit shows at the moment.
    std::function<QString()> member;
    std::function<void(const QString&)> setMember;
    std::function<void()> ok;
};

// Each dialog is created without a parent, so the unique_ptr is its sole owner. The typed pointer
// d is captured before its type is lost in the QDialog pointer.
Made make(Kind kind) {
    Made m;
    switch (kind) {
    case Kind::Sign: {
        auto* d = new CDgEditSign(nullptr);
        m.dialog.reset(d);
        m.edit = d->Edit();
        m.text = [d] { return d->Edit()->toPlainText(); };
        m.type = [d](const QString& t) { d->Edit()->setPlainText(t); };
        m.member = [d] { return d->m_strSign; };
        m.setMember = [d](const QString& t) { d->m_strSign = t; };
        // Clicks the real button, so the dialog's own OK path runs instead of a direct accept.
        m.ok = [d] { d->OkButton()->click(); };
        break;
    }
    case Kind::Skip: {
        auto* d = new CDgEditSkip(nullptr);
        m.dialog.reset(d);
        m.edit = d->Edit();
        m.text = [d] { return d->Edit()->text(); };
        m.type = [d](const QString& t) { d->Edit()->setText(t); };
        m.member = [d] { return d->m_strUrl; };
        m.setMember = [d](const QString& t) { d->m_strUrl = t; };
        m.ok = [d] { d->OkButton()->click(); };
        break;
    }
    case Kind::Pass: {
        auto* d = new CDgSecurePass(nullptr);
        m.dialog.reset(d);
        m.edit = d->Edit();
        m.text = [d] { return d->Edit()->text(); };
        m.type = [d](const QString& t) { d->Edit()->setText(t); };
        m.member = [d] { return d->m_strPassword; };
        m.setMember = [d](const QString& t) { d->m_strPassword = t; };
        m.ok = [d] { d->OkButton()->click(); };
        break;
    }
    }
    return m;
}

const char* name(Kind kind) {
    return kind == Kind::Sign ? "signature" : kind == Kind::Skip ? "address" : "password";
}

} // namespace

TEST(TextEditors, KeysOfTheThreeBoxes) {
    // Not a dialog result: it marks the rows whose key must leave the box open.
    constexpr int kStaysOpen = -1;
    const struct {
        Kind kind;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int result;
        const char* textAfter; // the edit's text after the key, which started as "ab"
        bool allSelected;
    } cases[] = {
        // The signature: Enter makes a new line, Escape cancels.
        {Kind::Sign, Qt::Key_Return, Qt::NoModifier, kStaysOpen, "ab\n", false},
        {Kind::Sign, Qt::Key_Enter, Qt::KeypadModifier, kStaysOpen, "ab\n", false},
        {Kind::Sign, Qt::Key_Escape, Qt::NoModifier, IDCANCEL, "ab", false},
        // The address: Enter is OK, never a line break; Ctrl+A selects all; Escape cancels.
        {Kind::Skip, Qt::Key_Return, Qt::NoModifier, IDOK, "ab", false},
        {Kind::Skip, Qt::Key_Enter, Qt::KeypadModifier, IDOK, "ab", false},
        {Kind::Skip, Qt::Key_A, Qt::ControlModifier, kStaysOpen, "ab", true},
        {Kind::Skip, Qt::Key_Escape, Qt::NoModifier, IDCANCEL, "ab", false},
        // The password: the plain dialog's default button and Escape.
        {Kind::Pass, Qt::Key_Return, Qt::NoModifier, IDOK, "ab", false},
        {Kind::Pass, Qt::Key_Escape, Qt::NoModifier, IDCANCEL, "ab", false},
    };
    for (const auto& c : cases) {
        // The key appears as its number, so a failing row can be told from the others with the
        // same box.
        SCOPED_TRACE(std::string(name(c.kind)) + " key " + std::to_string(c.key));
        Made m = make(c.kind);
        QString after;
        bool selected = false;
        const int result = runModal(*m.dialog, [&] {
            m.type(QStringLiteral("ab"));
            // Setting the text leaves the cursor at the start, where Enter would give "\nab"
            // instead of "ab\n". In a line edit any selection is dropped, so that one found
            // afterwards comes from the key.
            if (auto* plain = qobject_cast<QPlainTextEdit*>(m.edit))
                plain->moveCursor(QTextCursor::End);
            else
                static_cast<QLineEdit*>(m.edit)->deselect();
            QTest::keyClick(m.edit, c.key, c.modifiers);
            // Can be read even if the key closed the box, because m still owns the dialog.
            after = m.text();
            // Stays false for the signature's multi-line edit. The check for empty text keeps an
            // empty selection from counting as everything selected.
            if (auto* line = qobject_cast<QLineEdit*>(m.edit))
                selected = line->selectedText() == after && !after.isEmpty();
            // Ends the modal run when the key did not. 99 differs from IDOK and IDCANCEL, so the
            // result shows which of the two happened.
            if (m.dialog->isVisible())
                m.dialog->done(99);
        });
        // A row marked kStaysOpen expects the 99 from above: Return in the signature gives 99, in
        // the address IDOK.
        EXPECT_EQ(result, c.result == kStaysOpen ? 99 : c.result);
        EXPECT_EQ(after, QString::fromUtf8(c.textAfter));
        EXPECT_EQ(selected, c.allSelected);
    }
}

TEST(TextEditors, MembersComeBackAfterOkAndStayAfterCancel) {
    const struct {
        Kind kind;
        const char* before;
        const char* typed;
    } cases[] = {
        {Kind::Sign, "旧签名", "第一行\n第二行"},
        {Kind::Skip, "http://oa.local/a", "http://oa.local/b?x=1"},
        {Kind::Pass, "", "482913"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.kind));
        for (const bool ok : {true, false}) {
            // A new dialog for each outcome, so text typed in the OK round cannot reach the cancel
            // round.
            Made m = make(c.kind);
            // Set before the box runs, as a caller does; the text found on opening shows whether
            // it was carried into the edit.
            m.setMember(QString::fromUtf8(c.before));
            QString shown;
            const int result = runModal(*m.dialog, [&] {
                shown = m.text();
                m.type(QString::fromUtf8(c.typed));
                if (ok)
                    m.ok();
                else
                    QTest::keyClick(m.edit, Qt::Key_Escape);
            });
            // The editors start with the caller's text; the password box starts empty.
            EXPECT_EQ(shown, c.kind == Kind::Pass ? QString() : QString::fromUtf8(c.before));
            EXPECT_EQ(result, ok ? IDOK : IDCANCEL);
            EXPECT_EQ(m.member(), QString::fromUtf8(ok ? c.typed : c.before)) << ok;
        }
    }
}

TEST(TextEditors, TextsAndTheLightContentArea) {
    const ChineseTexts texts;
    const struct {
        Kind kind;
        const char* title;
        const char* ok;
    } cases[] = {{Kind::Sign, "编辑个性签名", "确定"}, {Kind::Skip, "页面地址跳转", "跳转"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.kind));
        Made m = make(c.kind);
        // The cast is unchecked and relies on the table above holding just the signature and
        // address boxes; a password row must not be added without changing it.
        auto* box = static_cast<CTextEntryDialog*>(m.dialog.get());
        box->show();
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(box->OkButton()->text(), QString::fromUtf8(c.ok));
        const QImage shot = box->grab().toImage();
        const int w = box->width(), h = box->height();
        // Inside the area, clear of the edit and the bands: RGB(232, 234, 242).
        for (const QPoint p : {QPoint(5, 60), QPoint(5, h - 45), QPoint(w - 5, h - 45)})
            EXPECT_EQ(shot.pixelColor(p), QColor(232, 234, 242)) << p.x() << "," << p.y();
        // The same place as in the about box: 15 pixels from the right edge and 6 from the bottom.
        EXPECT_EQ(box->OkButton()->geometry(), QRect(w - 90, h - 35, 75, 29));
    }
    CDgEditSkip skip(nullptr);
    skip.show();
    EXPECT_EQ(skip.m_strLabel, QStringLiteral("URL："));
    EXPECT_EQ(skip.Label()->text(), QStringLiteral("URL："));
    // Not shown: the title, the hidden echo and the edit's control id must be in place once the
    // box is constructed.
    CDgSecurePass pass(nullptr);
    EXPECT_EQ(pass.windowTitle(), QStringLiteral("请输入动态密码"));
    EXPECT_EQ(pass.Edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(platform::DlgItem(&pass, CDgSecurePass::kEditId), pass.Edit());
}

TEST(TextEditors, LongAddressStaysOneLine) {
    CDgEditSkip skip(nullptr);
    // 16 characters and 300 more; with the two typed below the address has 318 and must come back
    // whole.
    skip.m_strUrl = QStringLiteral("http://oa.local/") + QString(300, QLatin1Char('p'));
    const int result = runModal(skip, [&] {
        // Puts the cursor behind the text without selecting it, since typing over a selection
        // would replace the address.
        skip.Edit()->end(false);
        QTest::keyClicks(skip.Edit(), QStringLiteral("/q"));
        QTest::keyClick(skip.Edit(), Qt::Key_Return);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(skip.m_strUrl, QStringLiteral("http://oa.local/") + QString(300, QLatin1Char('p')) + "/q");
    EXPECT_FALSE(skip.m_strUrl.contains(QLatin1Char('\n')));
}

TEST(SecurePass, EmptyPasswordIsOkAndThePasswordIsHandedOverOnceAndNeverLogged) {
    {
        CDgSecurePass box(nullptr);
        EXPECT_TRUE(box.m_strPassword.isEmpty());
        // An empty password is not refused: the box closes with IDOK and leaves it to the caller
        // to judge.
        EXPECT_EQ(runModal(box, [&] { box.OkButton()->click(); }), IDOK);
        EXPECT_EQ(box.m_strPassword, QString());
    }
    const QString secret = QStringLiteral("S3cr3t-829104");
    // Installed before the box is constructed, so that messages from its whole use are captured.
    const CapturedMessages messages;
    CDgSecurePass box(nullptr);
    const int result = runModal(box, [&] {
        QTest::keyClicks(box.Edit(), secret);
        QTest::keyClick(box.Edit(), Qt::Key_Return);
    });
    ASSERT_EQ(result, IDOK);
    // Must be read before TakePassword(), which empties the member and the edit.
    EXPECT_EQ(box.m_strPassword, secret);
    EXPECT_EQ(box.TakePassword(), secret);
    // Handed over: nothing of it is left in the box.
    EXPECT_TRUE(box.m_strPassword.isEmpty());
    EXPECT_TRUE(box.Edit()->text().isEmpty());
    // A second call gives an empty string, so the password cannot be fetched twice from the same
    // box.
    EXPECT_EQ(box.TakePassword(), QString());
    // Checked last, so that the hand-over is covered along with the typing and the OK.
    EXPECT_FALSE(CapturedMessages::text().contains(secret));
}

TEST(AboutEditorsLook, Screenshot) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    // Without the variable the test counts as skipped, not passed; it compares no pixels and is
    // there to produce pictures.
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS names no folder";
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    const ChineseTexts texts;
    const auto save = [&](QWidget* window, const char* name) {
        // A picture that cannot be written fails the test but lets the remaining boxes be saved.
        EXPECT_TRUE(testsupport::ScreenShotOf(window).save(QString::fromLocal8Bit(folder) + "/" + name + ".png"));
    };
    CDlgAboutBox about({QStringLiteral("http://oa.example.local"), QStringLiteral("https://blog.example.local/org")},
                       nullptr);
    about.show();
    save(&about, "about-box");
    CDgEditSign sign(nullptr);
    // The member is filled before show(), so that the picture has the text in the edit.
    sign.m_strSign = QStringLiteral("今天在外地\n周五回来");
    sign.show();
    save(&sign, "signature-editor");
    CDgEditSkip skip(nullptr);
    skip.m_strUrl = QStringLiteral("http://oa.example.local/vantrel/default/portal");
    skip.show();
    save(&skip, "page-address-editor");
    CDgSecurePass pass(nullptr);
    pass.show();
    // Typed into the edit once the box is open; the picture shows the hidden echo, not the digits.
    QTest::keyClicks(pass.Edit(), QStringLiteral("123456"));
    save(&pass, "dynamic-password");
}
