// The note's text area on the real browser: the note page's contract (the text box, the first
// key press reported once until UpdateSign, the caret at the end), the text style in its order and
// the zoom read back from the page, the keys the page never sees, pastes and drops, and the one
// rule between the text box's value and the stored content.

#include "platform/messages.h"
#include "platform/ui.h"
#include "support/eval_js.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "tools/note_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using testsupport::evalJs;
using testsupport::waitUntil;

namespace {

// Counts the WM_NOTE_RELOAD messages sent to it, so a test can check how often the view reported
// and not just that it did. Other messages get the same 0 but leave the count alone.
struct Owner : platform::MessageObject {
    int reports = 0;
    intptr_t onMessage(platform::Message& m) override {
        if (m.msg == WM_NOTE_RELOAD)
            ++reports;
        return 0;
    }
};

// Runs the real view with the paste question answered in advance, so no dialog waits for a user,
// and makes the drop handler callable from a test.
class ScriptedView : public CNoteView {
public:
    using CNoteView::CNoteView;
    // The answer handed back by ChooseMixedPaste. The paste rows use 0 for a dismissed question
    // and the kPaste constants for a real choice.
    int choice = 0;
    // How often the question came up. It only grows, so the paste test sets it back to 0 before
    // each row.
    int asked = 0;
    int ChooseMixedPaste() override {
        ++asked;
        return choice;
    }
    void drop(QDropEvent* e) { OnDrop(e); }
};

// A dialog with a plain widget where the view belongs. The constructor makes the view and sets its
// owner but loads nothing, so a test can set content and style first and then call start().
struct ViewBench {
    QWidget dialog;
    ScriptedView* view = nullptr;
    Owner owner;
    ViewBench() {
        dialog.resize(300, 300);
        auto* placeholder = new QWidget(&dialog);
        placeholder->setGeometry(1, 35, 260, 239);
        // This id has to match the one start() passes to CreateFromStatic, which finds the
        // placeholder by it.
        platform::SetDlgItemId(placeholder, 1117);
        view = new ScriptedView(testsupport::ViewServer(), &dialog);
        view->SetOwner(&owner);
    }
    // True once the view was created and HasStyle() came true within the wait. Tests assert it,
    // since the js, value and key helpers need a loaded page. The && skips the wait when creation
    // already failed.
    bool start() {
        dialog.show();
        return view->CreateFromStatic(1117, &dialog) && waitUntil([&] { return view->HasStyle(); }, 30000);
    }
    QVariant js(const QString& script) { return evalJs(view->WebView(), script); }
    QString value() { return js("document.getElementById('TEXT').value").toString(); }
    // Writes the text box by script, so the page sees no key press and the owner gets no report
    // from it.
    void setValue(const QString& text) {
        // A JSON document takes an array or an object at its top, not a bare string, so the text
        // travels in an array of one and the script takes element 0. For note: the script assigns
        // ["note:"][0]. JSON escaping keeps quotes and line breaks from ending the literal early.
        const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
        js(QStringLiteral("document.getElementById('TEXT').value = %1[0]; 1").arg(literal));
    }
    void key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QWebEngineView* web = view->WebView();
        web->setFocus();
        // The web view takes its input through the child widget that is its focus proxy, so a key
        // sent to the view itself would not reach the page. The view is the fallback while there
        // is no proxy.
        QWidget* proxy = web->focusProxy() ? web->focusProxy() : web;
        QTest::keyClick(proxy, Qt::Key(key), modifiers);
    }
};

} // namespace

TEST(NoteView, ContentAndValueMapOneToOneThroughTheEscapeRule) {
    // In these rows &, <, > and the no-break space change, while quotes, line breaks and Chinese
    // text stay as they are. The row "&amp; as typed" guards against text that looks like a
    // reference being taken for one: its & is escaped again, giving &amp;amp;.
    const struct {
        const char* value;
        const char* content;
    } cases[] = {
        {"a < b & c", "a &lt; b &amp; c"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"</textarea><script>x</script>", "&lt;/textarea&gt;&lt;script&gt;x&lt;/script&gt;"},
        {"中文 便签", "中文 便签"},
        {"&amp; as typed", "&amp;amp; as typed"},
        {"line one\nline two", "line one\nline two"},
        {"no\u00a0break", "no&nbsp;break"},
    };
    // Both directions run on the same pair, so a rule added to one function and not to the other
    // fails here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CNoteView::ContentFromValue(QString::fromUtf8(c.value)), QString::fromUtf8(c.content));
        EXPECT_EQ(CNoteView::ValueFromContent(QString::fromUtf8(c.content)), QString::fromUtf8(c.value));
    }
    // A stored content is decoded once: references of every form, and what is no reference stays.
    EXPECT_EQ(CNoteView::ValueFromContent("&#60;&#x3E;&quot;&apos;&amp;lt;"), "<>\"'&lt;");
    // An unknown name, a bare &, code point 0 and the surrogate 0xD800 stand for no character, so
    // they come back as written instead of vanishing from the note.
    EXPECT_EQ(CNoteView::ValueFromContent("a & b &unknown; &#0; &#xD800; &"), "a & b &unknown; &#0; &#xD800; &");
}

TEST(NoteView, PageShowsTheContentStyleAndZoomAndReportsTheFirstKeyOnce) {
    ViewBench b;
    // Everything up to start() is set while there is no page yet, so the view has to keep the
    // values and apply them after the load.
    b.view->SetContent("a &lt; b &amp; c \"q\" &lt;/textarea&gt; 中文");
    b.view->SetZoomText("125%");
    b.view->SetColor("#112233");
    b.view->SetFontFamily("Noto Sans");
    b.view->SetBold(1);
    b.view->SetItalic(1);
    b.view->SetUnderline(1);
    b.view->SetFontSize(14);
    b.view->SetBackColor("#fff498");
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(waitUntil([&] { return b.value() == "a < b & c \"q\" </textarea> 中文"; }));
    EXPECT_EQ(b.js("var t = document.getElementById('TEXT'); t.tagName + '/' + t.name").toString(), "TEXTAREA/TEXT");
    // The style in the order it was set, then the zoom.
    ASSERT_TRUE(waitUntil([&] { return b.js("document.getElementById('TEXT').style.zoom").toString() == "125%"; }));
    // cssText lists the declarations in the order they were made. Each part is cut at its first
    // colon, so "color: rgb(17, 34, 51)" gives "color". Zoom has to come last although SetZoomText
    // was called before the style setters.
    QStringList order;
    const QString css = b.js("document.getElementById('TEXT').style.cssText").toString();
    for (const QString& part : css.split(';', Qt::SkipEmptyParts))
        order << part.section(':', 0, 0).trimmed();
    EXPECT_EQ(order, (QStringList{"color", "font-family", "font-weight", "font-style", "text-decoration", "font-size",
                                  "background-color", "zoom"}))
        << css.toStdString();
    // The hex pairs 11, 22 and 33 are 17, 34 and 51 in decimal.
    EXPECT_EQ(b.js("getComputedStyle(document.getElementById('TEXT')).color").toString(), "rgb(17, 34, 51)");
    EXPECT_EQ(b.js("getComputedStyle(document.getElementById('TEXT')).fontWeight").toString(), "700");
    // The size is in points: 14 pt at 96 pixels to 72 points is 14 * 96 / 72 = 18.6667 pixels.
    EXPECT_EQ(b.js("getComputedStyle(document.getElementById('TEXT')).fontSize").toString(), "18.6667px");
    // A change after the load has to reach the page that is already there, unlike the zoom text
    // set before start().
    b.view->SetZoom("50%");
    ASSERT_TRUE(waitUntil([&] { return b.js("document.getElementById('TEXT').style.zoom").toString() == "50%"; }));
    // Focused after the load, with the caret at the end.
    ASSERT_TRUE(waitUntil([&] { return b.js("document.activeElement.id").toString() == "TEXT"; }));
    EXPECT_EQ(b.js("var t = document.getElementById('TEXT'); t.selectionStart == t.value.length").toBool(), true);

    // The first key press is reported, the next ones only after UpdateSign.
    b.key(Qt::Key_A);
    ASSERT_TRUE(waitUntil([&] { return b.owner.reports == 1; }));
    b.key(Qt::Key_B);
    b.key(Qt::Key_C);
    // Waiting for all three letters makes sure the page has handled B and C. Without it, the count
    // of 1 below could simply have been read too early.
    ASSERT_TRUE(waitUntil([&] { return b.value().endsWith("abc"); }));
    EXPECT_EQ(b.owner.reports, 1);
    b.view->UpdateSign();
    // The page's own edited flag decides whether a key is reported. D must not be pressed before
    // the flag is back to false, or the press would count as a later one and go unreported.
    ASSERT_TRUE(waitUntil([&] { return b.js("edited").toString() == "false"; }));
    b.key(Qt::Key_D);
    ASSERT_TRUE(waitUntil([&] { return b.owner.reports == 2; }));
    // What is read back is the value, escaped.
    QString read;
    // The content arrives through the callback, so the test waits for the string to fill. A failed
    // read stores "failed", which ends the wait and shows up in the comparison.
    b.view->ReadContent([&](int ok, const QString& content) { read = ok ? content : "failed"; });
    ASSERT_TRUE(waitUntil([&] { return !read.isEmpty(); }));
    EXPECT_EQ(read, "a &lt; b &amp; c \"q\" &lt;/textarea&gt; 中文abcd");
}

TEST(NoteView, KeysThePageNeverSees) {
    // The keypad flag is part of the decision: Ctrl+6 on the keypad is swallowed and Ctrl+6 on the
    // main row passes. Ctrl+V has to pass because the page turns it into the paste tested further
    // down.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool swallowed;
    } cases[] = {
        {Qt::Key_F, Qt::ControlModifier, true},
        {Qt::Key_N, Qt::ControlModifier, true},
        {Qt::Key_O, Qt::ControlModifier, true},
        {Qt::Key_P, Qt::ControlModifier, true},
        {Qt::Key_S, Qt::ControlModifier, true},
        {Qt::Key_6, Qt::ControlModifier | Qt::KeypadModifier, true},
        {Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier, true},
        {Qt::Key_Slash, Qt::ControlModifier | Qt::KeypadModifier, true},
        {Qt::Key_F1, Qt::ControlModifier, true},
        {Qt::Key_F4, Qt::ControlModifier, true},
        {Qt::Key_F5, Qt::NoModifier, true},
        {Qt::Key_F5, Qt::ControlModifier, true},
        {Qt::Key_Left, Qt::AltModifier, true},
        {Qt::Key_Right, Qt::AltModifier, true},
        // The same numbers that are no keypad keys, and the letters without Ctrl, pass.
        {Qt::Key_6, Qt::ControlModifier, false},
        {Qt::Key_Slash, Qt::ControlModifier, false},
        {Qt::Key_S, Qt::NoModifier, false},
        {Qt::Key_F1, Qt::NoModifier, false},
        {Qt::Key_Left, Qt::NoModifier, false},
        {Qt::Key_V, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << int(c.modifiers));
        EXPECT_EQ(CNoteView::FilterKey(c.key, c.modifiers), c.swallowed);
    }
    // On the real view: F5 and Ctrl+S never reach the page, a letter does.
    ViewBench b;
    ASSERT_TRUE(b.start());
    // The listener runs in the capture phase, so it records a key before the text box handles it.
    // Modifier keys are left out, or the Ctrl pressed for Ctrl+S could appear in the list. The
    // list hangs on window so that later scripts can read it.
    b.js("window.keys = []; document.addEventListener('keydown', function (e) {"
         " if (['Control', 'Alt', 'Shift'].indexOf(e.key) < 0) keys.push(e.key); }, true); 1");
    b.key(Qt::Key_F5);
    b.key(Qt::Key_S, Qt::ControlModifier);
    // X goes last as a marker: once it is recorded, F5 and S would be in the list too if they had
    // got through.
    b.key(Qt::Key_X);
    ASSERT_TRUE(waitUntil([&] { return b.js("keys.join(',')").toString().contains("x"); }));
    EXPECT_EQ(b.js("keys.join(',')").toString(), "x");
}

TEST(NoteView, PastesTakeTheTextOnlyAndAskWhenAPictureComesWithIt) {
    QImage picture(12, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The picture itself never enters the text box. Choosing both therefore gives the same text as
    // plain text, choosing the picture gives nothing, and a dismissed question still pastes the
    // text. A file beside the text raises the question as a picture does.
    const struct {
        const char* name;
        bool text;
        bool image;
        bool file;
        int choice;
        bool asks;
        bool pasted;
    } cases[] = {
        {"text", true, false, false, 0, false, true},
        {"picture only", false, true, false, 0, false, false},
        {"text and picture: plain text", true, true, false, CNoteView::kPastePlainText, true, true},
        {"text and picture: picture", true, true, false, CNoteView::kPastePicture, true, false},
        {"text and picture: both", true, true, false, CNoteView::kPasteBoth, true, true},
        {"text and picture: dismissed", true, true, false, 0, true, true},
        {"text and a file: picture", true, false, true, CNoteView::kPastePicture, true, false},
    };
    ViewBench b;
    ASSERT_TRUE(b.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.setValue("note:");
        // The clipboard takes ownership of the data in setMimeData, so each row needs a new object
        // and nothing here deletes it.
        auto* data = new QMimeData;
        if (c.text)
            data->setText("pasted <b>&</b>");
        if (c.image)
            data->setImageData(picture);
        if (c.file)
            data->setUrls({QUrl::fromLocalFile("/tmp/some.txt")});
        QApplication::clipboard()->setMimeData(data);
        b.view->asked = 0;
        b.view->choice = c.choice;
        // One view serves all rows, so reports are counted from here. Each row expects one more,
        // even the picture alone that changes nothing, and without UpdateSign in between: pastes
        // are not held to the once-only rule of key presses.
        const int reports = b.owner.reports;
        b.view->OnCommand(CNoteView::ID_EDIT_PASTE);
        ASSERT_TRUE(waitUntil([&] { return b.owner.reports == reports + 1; }));
        if (c.pasted) {
            ASSERT_TRUE(waitUntil([&] { return b.value() == "note:pasted <b>&</b>"; }));
        }
        // value() reads through the page after every script the paste sent to it.
        EXPECT_EQ(b.value(), c.pasted ? "note:pasted <b>&</b>" : "note:");
        EXPECT_EQ(b.view->asked, c.asks ? 1 : 0);
    }
    // Ctrl+V in the page comes to the same paste.
    auto* data = new QMimeData;
    data->setText("by key");
    QApplication::clipboard()->setMimeData(data);
    // The empty box makes the expected value the pasted text alone.
    b.setValue("");
    b.key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return b.value() == "by key"; })) << b.value().toStdString();
}

TEST(NoteView, DroppedTextIsAppendedAndDroppedFilesAreTakenAndIgnored) {
    ViewBench b;
    ASSERT_TRUE(b.start());
    b.setValue("start ");
    QMimeData text;
    text.setText("dropped");
    QDropEvent onText(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, {});
    // The event starts out ignored, so finding it accepted afterwards proves that the handler did
    // it.
    onText.ignore();
    b.view->drop(&onText);
    EXPECT_TRUE(onText.isAccepted());
    // Copy and move are both on offer, and the handler has to settle on move.
    EXPECT_EQ(onText.dropAction(), Qt::MoveAction);
    ASSERT_TRUE(waitUntil([&] { return b.value() == "start dropped"; }));
    EXPECT_EQ(b.owner.reports, 1);

    QMimeData files;
    // QMimeData also offers its URLs as text, so a handler that looked at the text first would
    // append the path. The last check of the value would show that.
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    QDropEvent onFiles(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
    onFiles.ignore();
    b.view->drop(&onFiles);
    EXPECT_TRUE(onFiles.isAccepted());

    QMimeData other;
    other.setData("application/x-other", "x");
    // A format the view does not know has to be left unaccepted. The value read afterwards covers
    // this drop and the file drop together.
    QDropEvent onOther(QPointF(20, 20), Qt::CopyAction, &other, Qt::LeftButton, {});
    onOther.ignore();
    b.view->drop(&onOther);
    EXPECT_FALSE(onOther.isAccepted());
    EXPECT_EQ(b.value(), "start dropped");
}
