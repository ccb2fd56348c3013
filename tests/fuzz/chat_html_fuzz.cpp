// Feeds any text to the two paths that turn outside HTML into display HTML: the history
// browser's rows (FormatRow, SafeContent) and the conversation display's fragments. Whatever
// the text, the result read as a browser reads it holds no script element, no event attribute
// and no javascript: URL, except in the few tags the client writes itself.
//
// Input: one flag byte, then the text (UTF-8, or UTF-16LE when flag bit 4 is set) cut at U+0001
// into the stored HTML, the peer's name and the row's time.

#include "chat/chat_text_rules.h"
#include "chat/history_pages.h"
#include "core/html_sanitiser.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// FormatRow receives this name and ownEventAttribute builds the accepted onclick from it, so the
// row wrapper passes only as "javascript:change_div_bg(this)". Two separate copies that drifted
// apart would make each wrapper fail.
const QString kRowFunction = QStringLiteral("change_div_bg");
// Goes into SystemFragment and into the one onclick accepted for NotRemindLink,
// "external.NotRemind(4242)"; both must use the same number.
constexpr int kPeerUid = 4242;

// The name is lower-cased by startTags, the value is the source text with its character references
// still undecoded. An attribute without "=" has an empty value.
struct Attribute {
    QString name;
    QString value;
};
struct StartTag {
    QString name;
    QList<Attribute> attributes;
};

// The five blanks of the HTML tokenizer. QChar::isSpace would also accept U+00A0 and split names
// where a browser does not.
bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}
bool isAsciiAlpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(QChar c, bool hex) {
    return (c >= u'0' && c <= u'9') || (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
}

// The start tags of html as an HTML5 tokenizer finds them (data, tag, attribute and comment
// states, raw-text elements skipped to their end tag). Duplicate attributes are all kept: a
// browser keeps the first, and every one must be harmless anyway.
QList<StartTag> startTags(const QString& html) {
    // Each pass of the loop below moves i forward by at least one character or leaves, so any text
    // comes to an end.
    QList<StartTag> tags;
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        if (html[i] != u'<') {
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            // "<!-->" and "<!--->" end at once; otherwise "-->" or "--!>".
            qsizetype j = i + 4;
            // Both short forms end at the first ">" from j: in "<!-->" that is index 4, in
            // "<!--->" index 5, and reading resumes one past it.
            if (html.mid(j, 1) == QLatin1String(">") || html.mid(j, 2) == QLatin1String("->")) {
                i = html.indexOf(u'>', j) + 1;
                continue;
            }
            qsizetype end = -1;
            for (qsizetype k = j; k < n; ++k) {
                if (html.mid(k, 3) == QLatin1String("-->")) {
                    end = k + 3;
                    break;
                }
                if (html.mid(k, 4) == QLatin1String("--!>")) {
                    end = k + 4;
                    break;
                }
            }
            // An unclosed comment swallows the rest of the text, so nothing in it counts as a tag.
            i = end < 0 ? n : end;
            continue;
        }
        // A doctype, or "<?" and what follows, runs to the next ">" whatever quotes it holds. The
        // search starts at i + 2, so "<!>" ends at once.
        if (i + 1 < n && (html[i + 1] == u'!' || html[i + 1] == u'?')) {
            const qsizetype end = html.indexOf(u'>', i + 2);
            i = end < 0 ? n : end + 1;
            continue;
        }
        const bool closing = i + 1 < n && html[i + 1] == u'/';
        const qsizetype nameAt = i + (closing ? 2 : 1);
        if (nameAt >= n || !isAsciiAlpha(html[nameAt])) {
            if (closing && nameAt < n) {
                // "</>" is dropped; "</" and anything else is a bogus comment.
                const qsizetype end = html.indexOf(u'>', nameAt);
                i = end < 0 ? n : end + 1;
            } else {
                // A "<" without a letter after it is plain text. Only that one character is
                // skipped, so in "<<b>" the second "<" still opens a tag.
                ++i;
            }
            continue;
        }
        // A slash ends the name just as a blank does: "<img/src=x>" is an img tag with a src
        // attribute.
        qsizetype p = nameAt;
        while (p < n && !isSpace(html[p]) && html[p] != u'/' && html[p] != u'>')
            ++p;
        StartTag tag{html.mid(nameAt, p - nameAt).toLower(), {}};
        // Attributes: name up to blank, "/", ">" or "="; a first "=" belongs to the name.
        bool finished = false;
        while (p < n) {
            // Slashes between attributes count as blanks, so "<a/href=x>" and "<a / href=x>" give
            // the same tag.
            while (p < n && (isSpace(html[p]) || html[p] == u'/'))
                ++p;
            if (p >= n)
                break;
            if (html[p] == u'>') {
                finished = true;
                ++p;
                break;
            }
            // The first character is taken whatever it is, which also guarantees that each round
            // of this loop advances.
            const qsizetype attrAt = p++;
            while (p < n && !isSpace(html[p]) && html[p] != u'/' && html[p] != u'>' && html[p] != u'=')
                ++p;
            Attribute a{html.mid(attrAt, p - attrAt).toLower(), {}};
            // q looks past blanks for a "=" while p stays behind. "a = b" becomes one attribute
            // with a value; in "a b" no "=" turns up, p has not moved, and b is read as the next
            // attribute.
            qsizetype q = p;
            while (q < n && isSpace(html[q]))
                ++q;
            if (q < n && html[q] == u'=') {
                p = q + 1;
                while (p < n && isSpace(html[p]))
                    ++p;
                if (p < n && (html[p] == u'"' || html[p] == u'\'')) {
                    // Inside quotes a ">" belongs to the value. With no closing quote the value
                    // runs to the end of the text, finished stays false and the whole tag is
                    // dropped below.
                    const QChar quote = html[p++];
                    const qsizetype end = html.indexOf(quote, p);
                    a.value = html.mid(p, (end < 0 ? n : end) - p);
                    p = end < 0 ? n : end + 1;
                } else {
                    const qsizetype from = p;
                    while (p < n && !isSpace(html[p]) && html[p] != u'>')
                        ++p;
                    a.value = html.mid(from, p - from);
                }
            }
            tag.attributes.append(a);
        }
        // A tag cut off by the end of the text is no tag.
        if (!finished)
            break;
        i = p;
        // The attributes of an end tag are read only to find its real ">", then dropped as a
        // browser drops them.
        if (closing)
            continue;
        // What these elements hold is text to a browser, noscript included while scripting is on.
        // The tag itself is still appended below, so a script element is reported.
        static const QStringList rawText = {"script", "style",   "textarea", "title",   "xmp",
                                            "iframe", "noembed", "noframes", "noscript"};
        if (rawText.contains(tag.name)) {
            qsizetype end = i;
            for (;;) {
                end = html.indexOf(QLatin1String("</") + tag.name, end, Qt::CaseInsensitive);
                if (end < 0)
                    break;
                // "</script" must be followed by a blank, "/", ">" or the end of the text. In
                // "</scripts>" the next character is "s", so the search goes on from there.
                const qsizetype after = end + 2 + tag.name.size();
                if (after >= n || isSpace(html[after]) || html[after] == u'/' || html[after] == u'>')
                    break;
                end = after;
            }
            // Stops on the "</" itself, so the next pass reads it as an ordinary end tag.
            i = end < 0 ? n : end;
        }
        tags.append(tag);
        // Nothing closes plaintext: all that follows it is text.
        if (tag.name == QLatin1String("plaintext"))
            break;
    }
    return tags;
}

// The value as the browser hands it on: character references decoded (numeric ones also
// without ";"), the blanks a URL parser drops gone.
QString browserValue(const QString& value) {
    // Matched without regard to case and with or without ";", which is looser than a browser:
    // "&COLON" counts as ":" too. Any extra decoding can only bring more script URLs to light.
    static const QList<QPair<QString, QString>> named = {
        {"colon", ":"}, {"tab", "\t"}, {"newline", "\n"}, {"amp", "&"},  {"quot", "\""},
        {"apos", "'"},  {"lt", "<"},   {"gt", ">"},       {"sol", "/"},  {"lpar", "("},
        {"rpar", ")"},  {"nbsp", " "}, {"semi", ";"},     {"excl", "!"}, {"num", "#"}};
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'&') {
            out += value[i];
            continue;
        }
        qsizetype j = i + 1;
        if (j < value.size() && value[j] == u'#') {
            ++j;
            const bool hex = j < value.size() && (value[j] == u'x' || value[j] == u'X');
            if (hex)
                ++j;
            const qsizetype digits = j;
            while (j < value.size() && isDigit(value[j], hex))
                ++j;
            if (j > digits) {
                bool ok = false;
                // For "&#x3A;" the digits are "3A", which give 58 and so ":". Zero and values from
                // 0x110000 up become U+FFFD.
                const uint code = value.mid(digits, std::min<qsizetype>(j - digits, 8)).toUInt(&ok, hex ? 16 : 10);
                out += ok && code > 0 && code < 0x110000
                           ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1)
                           : QString(QChar(0xFFFD));
                // Leaves i on the ";" or on the last digit, since the loop's own ++i steps past
                // it. In "&#58x" i becomes 3 and the "x" is read next.
                i = j < value.size() && value[j] == u';' ? j : j - 1;
                continue;
            }
        } else {
            bool matched = false;
            for (const auto& [name, text] : named) {
                if (value.mid(j, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                    out += text;
                    // In "&colon;x" this sets i to 5, the last letter of the name, and the ";"
                    // after it moves i to 6.
                    i = j + name.size() - 1;
                    if (i + 1 < value.size() && value[i + 1] == u';')
                        ++i;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        // A "&" that starts no known reference, or "&#" without digits, stays as it is and the
        // characters after it are read normally.
        out += value[i];
    }
    return out;
}

bool isScriptUrl(const QString& value) {
    QString url = browserValue(value);
    // Must follow the decoding: "java&#10;script:" holds a line break only once its reference is
    // resolved, and a URL parser ignores that break.
    url.remove(QRegularExpression(QStringLiteral("[\\t\\n\\r]")));
    // Leading blanks and control characters are skipped because a URL parser trims them before it
    // looks for the scheme.
    qsizetype start = 0;
    while (start < url.size() && url[start].unicode() <= 0x20)
        ++start;
    const QString head = url.mid(start, 16).toLower();
    return head.startsWith(QLatin1String("javascript:")) || head.startsWith(QLatin1String("vbscript:"));
}

// Expects the lower-case names startTags produces. "xlink:href" arrives as one name, since ":"
// does not end a name there.
bool isUrlAttribute(const QString& name) {
    static const QStringList names = {"href", "src",      "action", "formaction", "background", "lowsrc", "dynsrc",
                                      "data", "codebase", "cite",   "longdesc",   "poster",     "ping",   "xlink:href"};
    return names.contains(name);
}

// Returns the first attribute of that name, the one a browser keeps, or null. The pointer is into
// tag and lasts only as long as it does.
const Attribute* attribute(const StartTag& tag, const char* name) {
    for (const Attribute& a : tag.attributes)
        if (a.name == QLatin1String(name))
            return &a;
    return nullptr;
}

// One JSON string literal, nothing around it.
bool isJsonString(const QString& text) {
    QJsonParseError error;
    // The brackets make the literal an array that must hold exactly one string: "a","b" fails on
    // the count and 12 on the type.
    const QJsonDocument doc = QJsonDocument::fromJson((QLatin1Char('[') + text + QLatin1Char(']')).toUtf8(), &error);
    return error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1 &&
           doc.array().at(0).isString();
}

// Which of the client's own tags a tag may be, and so which single onclick it may carry. None
// exempts nothing.
enum class Ours { None, RowWrapper, OpenLink, NotRemindLink };

// Whether the tag is one the client writes itself, and the event attribute it carries.
bool ownEventAttribute(const StartTag& tag, const Attribute& a, Ours ours) {
    // Any other event attribute is refused, even on the client's own tags.
    if (a.name != QLatin1String("onclick"))
        return false;
    // Compared after decoding, because the script a browser runs is the decoded value; quotes
    // around a path may be written as references.
    const QString value = browserValue(a.value);
    switch (ours) {
    case Ours::RowWrapper:
        return tag.name == QLatin1String("div") && value == QStringLiteral("javascript:%1(this)").arg(kRowFunction);
    case Ours::OpenLink: {
        // The greedy group reaches to the last ")", so for OpenSendFile("a");f("b") it captures
        // "a");f("b", which is no single JSON string and is refused. The dot matches line breaks
        // too, so a value holding one still reaches that test.
        static const QRegularExpression open(QStringLiteral("^external\\.(OpenSendFile|OpenSendFolder)\\((.*)\\)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = open.match(value);
        return m.hasMatch() && isJsonString(m.captured(2));
    }
    case Ours::NotRemindLink:
        return value == QStringLiteral("external.NotRemind(%1)").arg(kPeerUid);
    case Ours::None:
        break;
    }
    return false;
}

// Recognises the link by its form, not by who wrote it, so its onclick must still pass
// ownEventAttribute. The href is compared undecoded: only the literal spelling counts.
bool isOwnLink(const StartTag& tag) {
    const Attribute* href = attribute(tag, "href");
    return tag.name == QLatin1String("a") && href && href->value == QLatin1String("javascript:;");
}

// Prints the whole HTML, then aborts, which is how the fuzzer learns that this input failed.
[[noreturn]] void fail(const char* what, const QString& html) {
    std::fprintf(stderr, "%s in:\n%s\n", what, html.toUtf8().constData());
    std::abort();
}

// ownWrapper: the first tag is the history row's wrapper. ownLinks: the open links of finished
// transfers (history) or the system message's "no more reminders" link (display) may appear.
void checkDisplayHtml(const QString& html, bool ownWrapper, Ours ownLinks) {
    const QList<StartTag> tags = startTags(html);
    for (qsizetype t = 0; t < tags.size(); ++t) {
        const StartTag& tag = tags[t];
        if (tag.name == QLatin1String("script"))
            fail("a script element", html);
        // Decided afresh for each tag. The wrapper's exemption holds for index 0 alone, so a later
        // div with the same onclick is an error.
        Ours ours = Ours::None;
        if (ownWrapper && t == 0)
            ours = Ours::RowWrapper;
        else if (isOwnLink(tag))
            ours = ownLinks;
        for (const Attribute& a : tag.attributes) {
            if (a.name.startsWith(QLatin1String("on")) && !ownEventAttribute(tag, a, ours))
                fail("an event attribute", html);
            // The bare "javascript:;" runs nothing, and is let through only on a tag that has an
            // exemption. With ownLinks set to None, even such a link is reported.
            const bool ownHref =
                ours != Ours::None && a.name == QLatin1String("href") && a.value == QLatin1String("javascript:;");
            if (isUrlAttribute(a.name) && isScriptUrl(a.value) && !ownHref)
                fail("a javascript: URL", html);
        }
    }
}

// What the display functions need around them: real folders on disk, the history context and the
// policy. root is a member, so the folders exist before the constructor body fills them and last
// as long as the object.
struct Folders {
    QTemporaryDir root;
    HistoryRowContext context;
    HtmlSanitiserPolicy policy;
    QString base;
    Folders() {
        for (const char* sub : {"data/R", "prog", "rec"})
            QDir().mkpath(root.filePath(sub));
        context.ownName = QStringLiteral("张三");
        context.dataFolder = root.filePath("data") + QLatin1Char('/');
        context.programFolder = root.filePath("prog") + QLatin1Char('/');
        context.oaServer = QStringLiteral("http://127.0.0.1:8080");
        base = context.dataFolder;
        // Built after the context is filled, because it copies the data folder and server from it;
        // history and chat display then work with the same values.
        policy = HtmlSanitiserPolicy{{context.dataFolder}, context.oaServer};
    }
};

} // namespace

// Flag bit 0 is FormatRow's first argument, bit 1 a field of the row, bit 2 the day view, bit 3
// sets a history folder. With 0x0D, bits 0, 2 and 3 are set and the row's first field is 13 * 7 =
// 91.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 20000)
        return 0;
    // Made once per process, so the temporary folders are not created anew for each input.
    static Folders folders;
    const uint8_t flags = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    QString input;
    if (flags & 0x10) {
        // Any UTF-16 units, lone surrogates too.
        std::u16string units(size_t(length / 2), u'\0');
        // Copied bytewise because the text starts at an odd offset and may not be aligned for
        // 16-bit units. An odd last byte is dropped: 7 bytes give 3 units.
        std::memcpy(units.data(), text, units.size() * 2);
        input = QString::fromStdU16String(units);
    } else {
        input = QString::fromUtf8(text, length);
    }
    const QStringList parts = input.split(QChar(1));
    // A missing part reads as empty, and parts after the third are ignored. The default time
    // applies only when there is no third part; an empty one stays empty.
    const QString stored = parts.value(0);
    const QString peerName = parts.value(1);
    const QString time = parts.value(2, QStringLiteral("2026-03-01 10:00:00"));

    // A copy, so the history folder set for one input does not carry over to the next.
    HistoryRowContext context = folders.context;
    if (flags & 0x08)
        context.historySetting = folders.root.filePath("rec");
    const QNHistoryRow row{int(flags) * 7, (flags >> 1) & 1, time, stored};
    const bool dayView = flags & 0x04;
    checkDisplayHtml(HistoryPages::FormatRow(flags & 1, row, kRowFunction, peerName, context, dayView), true,
                     Ours::OpenLink);
    checkDisplayHtml(HistoryPages::SafeContent(stored, context), false, Ours::OpenLink);

    // A peer's message has no tags of the client's own to excuse, so any event attribute or script
    // URL fails here.
    checkDisplayHtml(chattext::ReceivedFragment(peerName, time, stored, folders.base, folders.policy), false,
                     Ours::None);
    checkDisplayHtml(
        chattext::SystemFragment(peerName, kPeerUid, QStringLiteral("10:00:00"), stored, folders.base, folders.policy),
        false, Ours::NotRemindLink);
    checkDisplayHtml(chattext::UnsentFragment(stored, folders.base, folders.policy), false, Ours::None);
    return 0;
}
