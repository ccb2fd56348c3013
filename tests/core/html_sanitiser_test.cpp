// Peers' style attributes: what dresses text stays exactly as written, everything else goes one
// declaration at a time.

#include "chat/chat_text_rules.h"
#include "core/html_sanitiser.h"
#include "protocol/pack_message.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <utility>

namespace {

const HtmlSanitiserPolicy kPolicy{{}, QStringLiteral("http://oa.example:8080")};

QString sanitised(const QString& html) {
    return SanitiseHtml(html, kPolicy);
}

// The style the sanitiser writes for <div style="...">, or "(none)" when it wrote none.
QString keptStyle(const QString& style) {
    const QString quoted = QString(style).replace(QLatin1Char('"'), QLatin1String("&quot;"));
    const QString out = sanitised(QStringLiteral("<div style=\"%1\">t</div>").arg(quoted));
    static const QRegularExpression attr(QStringLiteral("^<div style=\"([^\"]*)\">t</div>$"));
    const QRegularExpressionMatch m = attr.match(out);
    if (m.hasMatch())
        return m.captured(1);
    return out == QLatin1String("<div>t</div>") ? QStringLiteral("(none)") : QStringLiteral("(broken) ") + out;
}

} // namespace

TEST(HtmlSanitiserStyles, OnlyDeclarationsThatDressTextAreKept) {
    // The style as written, and what is kept of it.
    const std::pair<const char*, const char*> styles[] = {
        // What may fetch: the tracking pixel, however written.
        {"color:red;background-image:u\\rl(http://e.example/p.png)", "color:red;"},
        {"background-image:image-set('http://e.example/p.png' 1x);font-weight:bold", "font-weight:bold"},
        {"background:url(http://e.example/p.png)", "(none)"},
        {"color:red;background:u&#114;l(http://e.example/p.png)", "color:red;"},
        {"font-family:url(http://e.example/f.woff)", "(none)"},
        {"color:image(http://e.example/p.png)", "(none)"},
        {"@import 'http://e.example/s.css';color:red", "color:red"},
        {"color:expression(alert(1))", "(none)"},
        {"font-family:a/**/b", "(none)"},
        {"color:r\\65 d", "(none)"},
        {"color:var(--x)", "(none)"},
        {"color:red !important", "(none)"},
        {"color:\x01red", "(none)"},
        {"color:red\tblue", "(none)"},
        // What may lay a box over the display or hide it.
        {"position:fixed; z-index:99; top:0; left:0", "(none)"},
        {"color:blue;position:absolute", "color:blue;"},
        {"margin-top:-500px", "(none)"},
        {"display:none;visibility:hidden;opacity:0", "(none)"},
        {"width:5000px;height:5000px", "(none)"},
        {"font-size:99999px;transform:scale(9)", "font-size:99999px;"},
        // A quote that does not close would run into the next declaration.
        {"font-family:\"a;color:red\"", "(none)"},
        // Colours as names, #hex and rgb()/rgba().
        {"color:ForestGreen", "color:ForestGreen"},
        {"color:#ff0000;background-color:#0f0", "color:#ff0000;background-color:#0f0"},
        {"color:rgb(1, 2, 3)", "color:rgb(1, 2, 3)"},
        {"color:rgba(10%,20%,30%,0.5)", "color:rgba(10%,20%,30%,0.5)"},
        {"color:#12345", "(none)"},
        // The font, its decoration, margins and padding.
        {"font-family:\"Microsoft YaHei\", 宋体, sans-serif",
         "font-family:&quot;Microsoft YaHei&quot;, 宋体, sans-serif"},
        {"FONT-SIZE: 12pt; COLOR: #000080", "FONT-SIZE: 12pt; COLOR: #000080"},
        {"font-size:1.5em;font-weight:700;font-style:oblique", "font-size:1.5em;font-weight:700;font-style:oblique"},
        {"font-size:14dpt;color:#000000;margin-left:10px;", "color:#000000;margin-left:10px;"},
        {"text-decoration:underline line-through", "text-decoration:underline line-through"},
        {"margin:0 4px 1em 2px;padding:1px", "margin:0 4px 1em 2px;padding:1px"},
        {"margin:1in", "(none)"},
    };
    for (const auto& [style, kept] : styles)
        EXPECT_EQ(keptStyle(QString::fromUtf8(style)).toStdString(), kept) << style;
}

TEST(HtmlSanitiserStyles, OurOwnAndThePeersWrappersRenderAsBefore) {
    CPackText bold;
    bold.SetFontName(QStringLiteral("Microsoft YaHei"));
    bold.SetFontSize(12);
    bold.SetColor(0x00804020);
    bold.SetStyle(kStyleBold | kStyleItalic | kStyleUnderline);
    bold.SetText(QStringLiteral("hello"));
    CPackText plain;
    plain.SetFontName(QStringLiteral("宋体"));
    plain.SetText(QStringLiteral("hi"));
    chattext::EditorStyle editor;
    editor.size = QStringLiteral("10pt");
    const QString wrappers[] = {
        bold.ToHtml(),
        plain.ToHtml(),
        chattext::WrapMessage(QStringLiteral("hi"), editor),
        // The wrappers the other clients and our own blocks write into stored rows.
        QStringLiteral("<div style='font-family: 宋体;font-size:12;color: Black;margin-left:10px;'>x</div>"),
        QStringLiteral("<div style='font-family: 宋体;font-size:16;color: #FF0000;'><b>群发：</b></div>"),
    };
    static const QRegularExpression style(QStringLiteral("style\\s*=\\s*'([^']*)'"));
    for (const QString& html : wrappers) {
        SCOPED_TRACE(html.toStdString());
        const QString written = style.match(html).captured(1);
        ASSERT_FALSE(written.isEmpty());
        EXPECT_TRUE(sanitised(html).contains(QStringLiteral("style=\"") + written + QLatin1Char('"')))
            << sanitised(html).toStdString();
    }
}

TEST(HtmlSanitiserLinks, AnHrefKeepsOnlyTheSchemeTheBrowserReads) {
    struct Case {
        QString href;
        bool kept;
    };
    const Case cases[] = {
        {QStringLiteral("https://e.example/"), true},
        {QStringLiteral(" \x01http://e.example/"), true},
        {QStringLiteral("ht\ttp://e.example/"), true},
        // The page turns a NUL into U+FFFD: the address becomes relative to the built-in page.
        {QStringLiteral("http") + QChar(0) + QStringLiteral("s://e.example/"), false},
        {QChar(0) + QStringLiteral("https://e.example/"), false},
        {QStringLiteral("ht\x01tp://e.example/"), false},
        {QStringLiteral("ｈttp://e.example/"), false},
        {QStringLiteral("java&#115;cript:alert(1)"), false},
        {QStringLiteral("javascript&colon;alert(1)"), false},
        {QStringLiteral("/relative"), false},
    };
    for (const Case& c : cases) {
        const QString out = sanitised(QStringLiteral("<a href=\"%1\">l</a>").arg(c.href));
        EXPECT_EQ(out.contains(QLatin1String("href=")), c.kept) << c.href.toStdString() << " -> " << out.toStdString();
    }
}

// A voice panel keeps what the display's voice script plays it by; other classes, other actions,
// its tooltip and attributes on other elements go.
TEST(HtmlSanitiserVoicePanels, KeepOnlyThePanelsOwnClassesAndThePlayAction) {
    const struct Case {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<div class='vmPanel vmYou' action-data='7|R_2_5.amr|3000' action-type='play'  title='点击播放'>"
         "<div class='vmContent'><span class='icoVoice' un='voiceStatus'></span>3\"</div></div>",
         "<div class=\"vmPanel vmYou\" action-data=\"7|R_2_5.amr|3000\" action-type=\"play\">"
         "<div class=\"vmContent\"><span class=\"icoVoice\" un=\"voiceStatus\"></span>3\"</div></div>"},
        {"<div class='vmPanel recording' action-type='download' action-data-url='http://e.example/'>x</div>",
         "<div class=\"vmPanel\">x</div>"},
        {"<span class='rec_track' un='other'>x</span>", "<span>x</span>"},
        {"<a class='vmPanel' action-type='play' href='http://e.example/'>x</a>", "<a href=\"http://e.example/\">x</a>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitised(QString::fromUtf8(c.html)), QString::fromUtf8(c.expected)) << c.html;
}
