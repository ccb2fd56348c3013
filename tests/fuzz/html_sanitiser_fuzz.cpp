// Feeds any text to the HTML sanitiser and reads what it gives back the way a browser would:
// no tag or attribute outside the allow-list, no event handler, no script URL however it is
// spelled with character references, no style that fetches or calls anything but a colour.
// Sanitising the output again must change nothing.

#include "core/html_sanitiser.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// In lower case and without a final slash: checkAttribute compares it with a lower-cased URL and
// adds the "/" itself.
const QString kOaServer = QStringLiteral("http://oa.example:8080");

// Builds the folders and the policy on the first call and returns the same object afterwards, so
// both sanitising passes over an input work under equal rules. folder is declared before p because
// the initialiser of p uses it, and it stays on disk until the process exits.
const HtmlSanitiserPolicy& policy() {
    static QTemporaryDir folder;
    static const HtmlSanitiserPolicy p = [] {
        // A real picture inside, and one outside behind a link, so both answers are reached.
        QFile inside(folder.filePath(QStringLiteral("a.png")));
        (void)inside.open(QIODevice::WriteOnly);
        // The subfolder has to exist before a link can be created in it.
        QDir().mkpath(folder.filePath(QStringLiteral("pics")));
        // The link's own path lies inside an allowed folder while its target lies outside both, so
        // a check of the path text alone and one of the resolved file give different answers.
        QFile::link(QStringLiteral("/etc/hostname"), folder.filePath(QStringLiteral("pics/out.png")));
        return HtmlSanitiserPolicy{{QDir(folder.filePath(QStringLiteral("pics"))).absolutePath() + QLatin1Char('/'),
                                    QDir(folder.path()).absolutePath() + QLatin1Char('/')},
                                   kOaServer};
    }();
    return p;
}

// Shows the input beside the output that broke the rule, then aborts so that the fuzzer records
// the input as a failure.
[[noreturn]] void fail(const char* what, const QString& input, const QString& output) {
    std::fprintf(stderr, "sanitiser output breaks a rule: %s\ninput:  %s\noutput: %s\n", what,
                 input.toUtf8().constData(), output.toUtf8().constData());
    std::abort();
}

// Exactly the blanks that separate attributes in HTML. QChar::isSpace accepts more, such as
// U+00A0, and would cut names where a browser does not.
bool isHtmlSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\f') ||
           c == QLatin1Char('\r');
}

bool isAsciiAlpha(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c) {
    return isAsciiAlpha(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Returns -1 for anything that is no digit in the chosen base, which is what ends the digit loop
// in decodeAttribute. A letter counts only when hex is set.
int digitValue(QChar c, bool hex) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (hex && u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (hex && u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The named references that stand for ASCII, which is what hides a scheme or a CSS function.
const QHash<QString, QString>& namedReferences() {
    // Keys are case-sensitive and carry their ";" as part of the name; decodeAttribute tells the
    // strict form from the legacy one by that last character. "&colon" without ";" has no entry
    // and stays text.
    static const QHash<QString, QString> refs{
        {"amp;", "&"},
        {"AMP;", "&"},
        {"lt;", "<"},
        {"LT;", "<"},
        {"gt;", ">"},
        {"GT;", ">"},
        {"quot;", "\""},
        {"QUOT;", "\""},
        {"apos;", "'"},
        {"colon;", ":"},
        {"Tab;", "\t"},
        {"NewLine;", "\n"},
        {"lpar;", "("},
        {"rpar;", ")"},
        {"sol;", "/"},
        {"bsol;", "\\"},
        {"period;", "."},
        {"comma;", ","},
        {"semi;", ";"},
        {"excl;", "!"},
        {"num;", "#"},
        {"dollar;", "$"},
        {"percnt;", "%"},
        {"ast;", "*"},
        {"midast;", "*"},
        {"plus;", "+"},
        {"equals;", "="},
        {"quest;", "?"},
        {"commat;", "@"},
        {"lsqb;", "["},
        {"lbrack;", "["},
        {"rsqb;", "]"},
        {"rbrack;", "]"},
        {"Hat;", "^"},
        {"lowbar;", "_"},
        {"UnderBar;", "_"},
        {"grave;", "`"},
        {"DiacriticalGrave;", "`"},
        {"lcub;", "{"},
        {"lbrace;", "{"},
        {"rcub;", "}"},
        {"rbrace;", "}"},
        {"verbar;", "|"},
        {"vert;", "|"},
        {"VerticalLine;", "|"},
        {"nbsp;", "\u00a0"},
        {"NonBreakingSpace;", "\u00a0"},
        // Without the semicolon: the legacy names a browser still reads.
        {"amp", "&"},
        {"AMP", "&"},
        {"lt", "<"},
        {"LT", "<"},
        {"gt", ">"},
        {"GT", ">"},
        {"quot", "\""},
        {"QUOT", "\""},
        {"nbsp", "\u00a0"},
    };
    return refs;
}

// Character references in an attribute value, decoded as the HTML tokenizer does.
QString decodeAttribute(const QString& value) {
    // HTML reads numeric references 0x80 to 0x9F as Windows-1252 characters. The index is the code
    // less 0x80, so "&#128;" takes entry 0 and gives U+20AC.
    static const char16_t windows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString out;
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (value[i].unicode() == 0) {
            out += QChar(0xFFFD);
            continue;
        }
        if (value[i] != QLatin1Char('&')) {
            out += value[i];
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && value[j] == QLatin1Char('#')) {
            ++j;
            const bool hex = j < n && (value[j] == QLatin1Char('x') || value[j] == QLatin1Char('X'));
            if (hex)
                ++j;
            const qsizetype digits = j;
            uint64_t code = 0;
            // Capping each step at 0x110000 keeps a long run of digits from overflowing, and the
            // value remains out of range whatever digits follow. Leading zeros do no harm:
            // "&#00058" is still 58.
            for (int d; j < n && (d = digitValue(value[j], hex)) >= 0; ++j)
                code = std::min<uint64_t>(code * (hex ? 16 : 10) + uint64_t(d), 0x110000);
            // No digits after "&#" or "&#x": only the "&" is output here, and the loop reads the
            // rest as ordinary text.
            if (j == digits) {
                out += value[i];
                continue;
            }
            if (j < n && value[j] == QLatin1Char(';'))
                ++j;
            // Zero, surrogates and anything past U+10FFFF turn into the replacement character; the
            // remapping applies only to codes that got past this test.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            else if (code >= 0x80 && code <= 0x9F)
                code = windows1252[code - 0x80];
            const char32_t c = char32_t(code);
            out += QString::fromUcs4(&c, 1);
            // The loop's ++i then lands on the first character after the reference.
            i = j - 1;
            continue;
        }
        // The longest name that matches; a legacy one before "=" or a letter is left alone.
        QString best;
        // A hash has no fixed order, so the strict size comparison is what makes the longest name
        // win: for "&amp;" both "amp" and "amp;" match and "amp;" is kept.
        for (auto it = namedReferences().begin(); it != namedReferences().end(); ++it)
            if (it.key().size() > best.size() && value.mid(j, it.key().size()) == it.key())
                best = it.key();
        // So "&lt=" and "&ltx" stay as written while "&lt " becomes "<". A name that ends in ";"
        // is decoded whatever comes next.
        if (best.isEmpty() || (!best.endsWith(QLatin1Char(';')) && j + best.size() < n &&
                               (value[j + best.size()] == QLatin1Char('=') || isAsciiAlnum(value[j + best.size()])))) {
            out += value[i];
            continue;
        }
        out += namedReferences().value(best);
        // For "&lt;b" j is 1 and the name has 3 characters, so i becomes 3, the ";", and "b" is
        // read next.
        i = j + best.size() - 1;
    }
    return out;
}

// A URL as the URL parser reads it: tabs and newlines gone, C0 and blanks trimmed, lower case.
QString urlText(const QString& value) {
    QString out;
    // These three are dropped anywhere in the text, not just at its ends, so a scheme broken up by
    // a tab is seen whole.
    for (QChar c : value)
        if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            out += c;
    // The two indexes close in on each other but never cross, so a value of blanks alone gives an
    // empty string.
    qsizetype a = 0;
    qsizetype b = out.size();
    while (a < b && out[a].unicode() <= 0x20)
        ++a;
    while (b > a && out[b - 1].unicode() <= 0x20)
        --b;
    return out.mid(a, b - a).toLower();
}

// The URL's scheme, or empty for a relative one.
QString schemeOf(const QString& url) {
    if (url.isEmpty() || !isAsciiAlpha(url[0]))
        return {};
    for (qsizetype i = 1; i < url.size(); ++i) {
        if (url[i] == QLatin1Char(':'))
            return url.left(i);
        if (!isAsciiAlnum(url[i]) && url[i] != QLatin1Char('+') && url[i] != QLatin1Char('-') &&
            url[i] != QLatin1Char('.'))
            return {};
    }
    return {};
}

// Carries the texts that fail prints, so each check needs only its condition and message. It holds
// references, so both strings must outlive it; checkOutput keeps it on its own stack.
struct Checked {
    const QString& input;
    const QString& output;
    void require(bool ok, const char* what) const {
        if (!ok)
            fail(what, input, output);
    }
};

void checkStyle(const Checked& c, const QString& style) {
    // Escapes and comments are refused outright because they could hide a word from the plain
    // searches below: CSS reads "u\72l(" as "url(".
    c.require(!style.contains(QLatin1Char('\\')), "escape in a style");
    c.require(!style.contains(QLatin1String("/*")), "comment in a style");
    // The searches work on text without blanks and in lower case, so "URL (" is found as "url(".
    // Words of a font name run together as a result, which does not matter to the tests below.
    QString compact;
    for (QChar ch : style)
        if (!ch.isSpace() && ch.unicode() > 0x20)
            compact += ch.toLower();
    // "//" also catches an address with a host when no function name stands before it.
    for (const char* bad : {"url(", "image-set(", "image(", "@import", "expression(", "javascript:", "//", "@"})
        c.require(!compact.contains(QLatin1String(bad)), "style that fetches or runs something");
    // The only function a style may call is a colour's.
    for (qsizetype at = compact.indexOf(QLatin1Char('(')); at >= 0; at = compact.indexOf(QLatin1Char('('), at + 1))
        c.require(compact.left(at).endsWith(QLatin1String("rgb")) || compact.left(at).endsWith(QLatin1String("rgba")),
                  "function call in a style");
    // In lower case to match compact. A name must match whole: "background-color" is listed, the
    // shorthand "background" is not.
    static const QSet<QString> properties{
        "color",           "background-color", "font-family",   "font-size",      "font-weight",   "font-style",
        "text-decoration", "margin",           "margin-top",    "margin-right",   "margin-bottom", "margin-left",
        "padding",         "padding-top",      "padding-right", "padding-bottom", "padding-left"};
    for (const QString& declaration : compact.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        // A declaration without a colon gives -1 and one that starts with the colon gives 0; both
        // fail before the name is looked up.
        c.require(colon > 0 && properties.contains(declaration.left(colon)), "style property outside the list");
        // The search for "-" starts at the colon, so the hyphen in "margin-top:5px" is not counted
        // while "margin-top:-5px" fails. Negative lengths could move content over its neighbours.
        c.require(
            !(declaration.startsWith(QLatin1String("margin")) || declaration.startsWith(QLatin1String("padding"))) ||
                declaration.indexOf(QLatin1Char('-'), colon) < 0,
            "negative length");
    }
}

// Called for the attributes of start tags, with tag and name already in lower case and raw still
// undecoded. The voice panel's fixed words are compared raw; addresses and styles are decoded
// first.
void checkAttribute(const Checked& c, const QString& tag, const QString& name, const QString& raw) {
    c.require(!name.startsWith(QLatin1String("on")), "event attribute");
    // Accepted on each element that checkOutput lets through; other names depend on the tag.
    static const QSet<QString> common{"style", "time"};
    // A voice panel keeps its own classes and its play action, nothing else of those names.
    static const QSet<QString> panelClasses{"vmPanel",  "vmYou",        "vmMe",           "vmContent",
                                            "icoVoice", "icoVoiceDown", "icoVoicePlaying"};
    // The panel rules apply to every div and span, whether or not it belongs to a panel.
    const bool panel = tag == QLatin1String("div") || tag == QLatin1String("span");
    if (panel && name == QLatin1String("class"))
        for (const QString& word : raw.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            c.require(panelClasses.contains(word), "class outside the voice panel's");
    if (panel && name == QLatin1String("action-type"))
        c.require(raw == QLatin1String("play"), "voice panel action other than play");
    if (panel && name == QLatin1String("un"))
        c.require(raw == QLatin1String("voiceStatus"), "voice panel status name changed");
    // Names are tied to their tags: href is accepted on a and refused on img, src the other way
    // round.
    const bool allowed =
        common.contains(name) ||
        (panel && (name == "class" || name == "action-type" || name == "un" || name == "action-data")) ||
        (tag == QLatin1String("font") && (name == "color" || name == "size" || name == "face")) ||
        (tag == QLatin1String("a") && (name == "href" || name == "target")) ||
        (tag == QLatin1String("img") && (name == "src" || name == "width" || name == "height" || name == "alt"));
    c.require(allowed, "attribute outside the list");
    // Decoded once, since decoding a second time would turn "&amp;lt;" into "<", which a browser
    // does not do.
    const QString value = decodeAttribute(raw);
    // Of the kept attributes only these two are addresses the page follows or fetches.
    const QString url = urlText(value);
    // Tested on the normalised URL, so "java&#9;script:" is caught. This names the dangerous
    // schemes outright, ahead of the list of accepted ones below.
    if (name == QLatin1String("href") || name == QLatin1String("src"))
        for (const char* bad : {"javascript:", "vbscript:", "data:"})
            c.require(!url.startsWith(QLatin1String(bad)), "script or data URL");
    // A link needs one of the two schemes written out, so a relative or empty href fails too.
    if (name == QLatin1String("href")) {
        const QString scheme = schemeOf(url);
        c.require(scheme == QLatin1String("http") || scheme == QLatin1String("https"), "link that is not http");
    } else if (name == QLatin1String("src")) {
        const QString scheme = schemeOf(url);
        c.require(scheme.isEmpty() || scheme == QLatin1String("res") || scheme == QLatin1String("file") ||
                      url.startsWith(kOaServer + QLatin1Char('/')),
                  "picture from another server");
    } else if (name == QLatin1String("style")) {
        checkStyle(c, value);
    }
}

// Reads the output with the HTML tokenizer's rules for tags and attributes.
void checkOutput(const QString& input, const QString& out) {
    const Checked c{input, out};
    // Searches the raw text, comments and attribute values included, so it does not depend on the
    // tag reading below being right.
    c.require(!out.contains(QLatin1String("<script"), Qt::CaseInsensitive), "script element");
    static const QSet<QString> tags{"div", "span", "br", "p", "b", "i", "u", "font", "a", "img"};
    const qsizetype n = out.size();
    // Text between tags holds nothing that acts.
    for (qsizetype i = out.indexOf(QLatin1Char('<')); i >= 0 && i < n; i = out.indexOf(QLatin1Char('<'), i)) {
        if (out.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = out.indexOf(QLatin1String("-->"), i + 4);
            // An unclosed comment takes the rest of the output, and i = n ends the loop.
            i = end < 0 ? n : end + 3;
            continue;
        }
        qsizetype j = i + 1;
        const bool closing = j < n && out[j] == QLatin1Char('/');
        if (closing)
            ++j;
        if (j >= n || !isAsciiAlpha(out[j])) {
            // "<!", "<?" and "</" without a letter run to the next ">" as a browser reads them.
            // Any other "<", as in "a < b", is text and only that character is skipped.
            if (j < n && (out[j] == QLatin1Char('!') || out[j] == QLatin1Char('?') || closing)) {
                const qsizetype end = out.indexOf(QLatin1Char('>'), j);
                i = end < 0 ? n : end + 1;
            } else {
                ++i;
            }
            continue;
        }
        const qsizetype nameStart = j;
        while (j < n && !isHtmlSpace(out[j]) && out[j] != QLatin1Char('/') && out[j] != QLatin1Char('>'))
            ++j;
        const QString tag = out.mid(nameStart, j - nameStart).toLower();
        // Applies to end tags as well, so a stray "</table>" in the output is also an error.
        c.require(tags.contains(tag), "element outside the list");
        // Attributes, until the ">" that ends the tag.
        while (j < n && out[j] != QLatin1Char('>')) {
            while (j < n && (isHtmlSpace(out[j]) || out[j] == QLatin1Char('/')))
                ++j;
            if (j >= n || out[j] == QLatin1Char('>'))
                break;
            // The first character always belongs to the name, even a "=", so the loop moves on
            // with each attribute.
            const qsizetype attrStart = j++;
            while (j < n && !isHtmlSpace(out[j]) && out[j] != QLatin1Char('/') && out[j] != QLatin1Char('>') &&
                   out[j] != QLatin1Char('='))
                ++j;
            const QString name = out.mid(attrStart, j - attrStart).toLower();
            // Blanks may stand before the "=". If none follows, the attribute has an empty value
            // and the next one starts here.
            while (j < n && isHtmlSpace(out[j]))
                ++j;
            QString value;
            if (j < n && out[j] == QLatin1Char('=')) {
                ++j;
                while (j < n && isHtmlSpace(out[j]))
                    ++j;
                if (j < n && (out[j] == QLatin1Char('"') || out[j] == QLatin1Char('\''))) {
                    // A ">" between quotes does not end the tag. Without a closing quote the value
                    // is the rest of the output, and it is still checked.
                    const QChar quote = out[j++];
                    const qsizetype end = out.indexOf(quote, j);
                    value = out.mid(j, (end < 0 ? n : end) - j);
                    j = end < 0 ? n : end + 1;
                } else {
                    const qsizetype start = j;
                    while (j < n && !isHtmlSpace(out[j]) && out[j] != QLatin1Char('>'))
                        ++j;
                    value = out.mid(start, j - start);
                }
            }
            // A browser ignores attributes on an end tag; they are read only to find the ">" that
            // really closes it.
            if (!closing)
                checkAttribute(c, tag, name, value);
        }
        // When the output ends inside a tag j is n and this gives n + 1; the search then finds
        // nothing more and the loop ends.
        i = j + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keeps single runs short; longer inputs are skipped, not cut.
    if (size > 8192)
        return 0;
    // Bytes that are not valid UTF-8 become U+FFFD, so the sanitiser gets a well-formed string for
    // any input.
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString out = SanitiseHtml(input, policy());
    // The rules come first, so output that breaks one is reported as that and not as a difference
    // between two passes.
    checkOutput(input, out);
    // A second pass that changes something means the first left text the sanitiser itself reads
    // differently. The output shown on failure is that of the first pass.
    if (SanitiseHtml(out, policy()) != out)
        fail("sanitising again changes the output", input, out);
    return 0;
}
