/*
 * Cuts outside HTML down to a short list of tags, attributes and style declarations, rebuilding
 * each kept opening tag rather than copying it. SanitiseHtml walks the input once: tagEnd finds
 * where a tag stops, parseAttributes splits it, and an attribute must pass a check of its name
 * before its value is looked at. Addresses and styles are judged after their character references
 * are decoded. An image source may be a built-in emoticon, a picture of the OA server or a path in
 * the picture folders, tried in that order. Calls share only constant tables and patterns.
 */
#include "core/html_sanitiser.h"

#include "core/markup_escape.h"
#include "core/qn_utility_drawing.h"
#include "core/qn_utility_text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cstring>

namespace {

// Lower case, as SanitiseHtml lowers a tag before it asks. A tag in neither this set nor
// droppedWithContent loses only its markup; the text inside it stays.
const QSet<QString>& allowedTags() {
    static const QSet<QString> tags{"div", "span", "br", "p", "b", "i", "u", "font", "a", "img"};
    return tags;
}

// Elements dropped together with everything inside them.
const QSet<QString>& droppedWithContent() {
    static const QSet<QString> tags{"script",   "style", "iframe",   "object", "embed", "noscript",
                                    "template", "title", "textarea", "xmp",    "head"};
    return tags;
}

// Expects tag and name in lower case and judges the name alone. A name newly allowed here is
// written out with whatever value it came with, unless voicePanelValue or SanitiseHtml also gets a
// check for it.
bool attributeAllowed(const QString& tag, const QString& name) {
    if (name == QLatin1String("style") || name == QLatin1String("time"))
        return true;
    if (tag == QLatin1String("font"))
        return name == QLatin1String("color") || name == QLatin1String("size") || name == QLatin1String("face");
    if (tag == QLatin1String("a"))
        return name == QLatin1String("href") || name == QLatin1String("target");
    if (tag == QLatin1String("img"))
        return name == QLatin1String("src") || name == QLatin1String("width") || name == QLatin1String("height") ||
               name == QLatin1String("alt");
    // A voice panel: the display's voice script plays it by these.
    if (tag == QLatin1String("div") || tag == QLatin1String("span"))
        return name == QLatin1String("class") || name == QLatin1String("action-data") ||
               name == QLatin1String("action-type") || name == QLatin1String("un");
    return false;
}

// What is left of a voice panel's attribute value: only the panel's own classes and the play
// action, so that a message can neither borrow the page's other classes nor make a panel open a
// link. Empty: the attribute goes.
QString voicePanelValue(const QString& name, const QString& value) {
    if (name == QLatin1String("class")) {
        static const QSet<QString> classes{QStringLiteral("vmPanel"),        QStringLiteral("vmYou"),
                                           QStringLiteral("vmMe"),           QStringLiteral("vmContent"),
                                           QStringLiteral("icoVoice"),       QStringLiteral("icoVoiceDown"),
                                           QStringLiteral("icoVoicePlaying")};
        // Listed classes stay in their order: "vmPanel big vmMe" gives "vmPanel vmMe".
        QStringList kept;
        for (const QString& c : value.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (classes.contains(c))
                kept << c;
        return kept.join(QLatin1Char(' '));
    }
    if (name == QLatin1String("action-type"))
        return value == QLatin1String("play") ? value : QString();
    if (name == QLatin1String("un"))
        return value == QLatin1String("voiceStatus") ? value : QString();
    return value;
}

// Decodes the character references an attribute value may hide a scheme behind.
QString decodeEntities(const QString& value) {
    // Decodes one level only: "&amp;lt;" becomes "&lt;" and stays so, because i jumps to the
    // semicolon. A reference that is not recognised keeps its "&" and is copied as plain text.
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('&')) {
            out += value[i];
            continue;
        }
        const qsizetype semi = value.indexOf(QLatin1Char(';'), i);
        if (semi < 0 || semi - i > 10) {
            out += value[i];
            continue;
        }
        const QString name = value.mid(i + 1, semi - i - 1);
        bool ok = false;
        uint code = 0;
        if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
            code = name.mid(2).toUInt(&ok, 16);
        else if (name.startsWith(QLatin1Char('#')))
            code = name.mid(1).toUInt(&ok, 10);
        else if (name == QLatin1String("amp"))
            code = '&', ok = true;
        else if (name == QLatin1String("lt"))
            code = '<', ok = true;
        else if (name == QLatin1String("gt"))
            code = '>', ok = true;
        else if (name == QLatin1String("quot"))
            code = '"', ok = true;
        else if (name == QLatin1String("apos"))
            code = '\'', ok = true;
        // Zero and values past 0x10FFFF, the last Unicode code point, stay undecoded. fromUcs4 is
        // needed because a code above 0xFFFF takes two QChars.
        if (ok && code > 0 && code < 0x110000) {
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            i = semi;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The scheme a browser reads, lower case: it trims blanks and controls around the address and
// drops tabs and line breaks inside, but a NUL (which the page turns into U+FFFD) or any other
// control left inside makes the address relative: no scheme.
QString schemeOf(const QString& url) {
    // A blank followed by "HTTP:" gives "http", and "java", a line break, "script:" gives
    // "javascript". A NUL at the front is not skipped, so it fails the letter test below.
    qsizetype start = 0;
    while (start < url.size() && url[start].unicode() > 0 && url[start].unicode() <= 0x20)
        ++start;
    QString compact;
    for (qsizetype i = start; i < url.size(); ++i) {
        const QChar c = url[i];
        if (c == QLatin1Char(':'))
            return compact.toLower();
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        const bool letter =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // A scheme starts with a letter; digits, "+", "-" and "." may only follow one. So "/a:b"
        // and "1x:y" have no scheme, although a colon comes later.
        if (!letter &&
            (compact.isEmpty() || (!digit && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.'))))
            return {};
        compact += c;
    }
    return {};
}

bool isNumber(const QString& text) {
    // Takes "12", "1.5" and ".5" but not "1.", "-1" or an empty string; the missing sign is what
    // keeps negative lengths out of isSpacing and isFontSize. \z matches only at the very end,
    // while $ would also accept a trailing line break.
    static const QRegularExpression number(QStringLiteral("^(\\d+(\\.\\d+)?|\\.\\d+)\\z"));
    return number.match(text).hasMatch();
}

// Wants lower case, or "#FFF" would fail. The pattern asks for two or three numbers after the
// first, so "rgb(1, 2, 3)" passes and "rgb(1, 2)" does not. A bare word of letters passes without
// being looked up.
bool isColour(const QString& value) {
    // Names, #hex and the rgb()/rgba() forms: the only function a peer's style may call.
    static const QRegularExpression colour(QStringLiteral(
        "^([a-z]+|#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|rgba?\\( *[0-9.]+%? *(, *[0-9.]+%? *){2,3}\\))\\z"));
    return colour.match(value).hasMatch();
}

bool isFontNameCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_');
}

bool isFontFamily(const QString& value) {
    for (QString name : value.split(QLatin1Char(','))) {
        name = name.trimmed();
        // Only a matching pair of quotes is stripped; a lone quote stays in the name and fails the
        // character test. An empty name, as after a trailing comma, refuses the whole list.
        if (name.size() >= 2 && (name.front() == QLatin1Char('"') || name.front() == QLatin1Char('\'')) &&
            name.back() == name.front())
            name = name.mid(1, name.size() - 2);
        if (name.trimmed().isEmpty() || !std::all_of(name.begin(), name.end(), isFontNameCharacter))
            return false;
    }
    return true;
}

// Expects lower case. The number is what remains once a unit is cut off: "12px" is tested as "12",
// while "1.5rem" ends in "em" but leaves "1.5r" and fails.
bool isFontSize(const QString& value) {
    static const QSet<QString> keywords{"xx-small", "x-small",  "small",   "medium", "large",
                                        "x-large",  "xx-large", "smaller", "larger"};
    if (keywords.contains(value))
        return true;
    // A plain number is what the other clients write; the page reads it as pixels.
    for (const char* unit : {"px", "pt", "em", ""})
        if (value.endsWith(QLatin1String(unit)) && isNumber(value.chopped(qsizetype(strlen(unit)))))
            return true;
    return false;
}

// One to four lengths, none negative: a message may set itself off, not reach over the others.
bool isSpacing(const QString& value) {
    const QStringList lengths = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (lengths.isEmpty() || lengths.size() > 4)
        return false;
    // "4px 0 2em" passes; "5" fails for want of a unit, and "-3px" because isNumber takes no sign.
    return std::all_of(lengths.begin(), lengths.end(), [](const QString& length) {
        return length == QLatin1String("0") ||
               ((length.endsWith(QLatin1String("px")) || length.endsWith(QLatin1String("em"))) &&
                isNumber(length.chopped(2)));
    });
}

bool isOneOf(const QString& value, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return value == QLatin1String(w); });
}

bool isDecoration(const QString& value) {
    const QStringList words = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return !words.isEmpty() && std::all_of(words.begin(), words.end(), [](const QString& w) {
        return isOneOf(w, {"none", "underline", "overline", "line-through"});
    });
}

bool declarationAllowed(const QString& declaration) {
    // Escapes, comments and control characters are how a value hides from these checks.
    for (QChar c : declaration)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return false;
    // Splits at the first colon; a further one stays in the value, where none of the checks below
    // accepts it.
    const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QString name = declaration.left(colon).trimmed().toLower();
    const QString value = declaration.mid(colon + 1).trimmed();
    const QString lower = value.toLower();
    if (name == QLatin1String("color") || name == QLatin1String("background-color"))
        return isColour(lower);
    if (name == QLatin1String("font-family"))
        return isFontFamily(value);
    if (name == QLatin1String("font-size"))
        return isFontSize(lower);
    if (name == QLatin1String("font-weight"))
        return isOneOf(lower, {"normal", "bold", "bolder", "lighter", "100", "200", "300", "400", "500", "600", "700",
                               "800", "900"});
    if (name == QLatin1String("font-style"))
        return isOneOf(lower, {"normal", "italic", "oblique"});
    if (name == QLatin1String("text-decoration"))
        return isDecoration(lower);
    static const QSet<QString> spacing{"margin",  "margin-top",  "margin-right",  "margin-bottom",  "margin-left",
                                       "padding", "padding-top", "padding-right", "padding-bottom", "padding-left"};
    if (spacing.contains(name))
        return isSpacing(lower);
    // Any other property is refused. So is a value with "!important", since no check above lets a
    // "!" through.
    return false;
}

// The declarations of a style attribute (entities decoded) that dress text: colours, the font,
// its decoration, margins and padding. Everything else goes, declaration by declaration: what
// could fetch (url(), image-set(), @import) or lay a box over the display (position, z-index).
// The kept ones stay as written, so the other clients' wrappers render as they always did.
QString allowedDeclarations(const QString& style) {
    QString kept;
    qsizetype from = 0;
    while (from < style.size()) {
        qsizetype end = style.indexOf(QLatin1Char(';'), from);
        end = end < 0 ? style.size() : end + 1;
        // Each piece keeps its own ";", so kept pieces join without a separator:
        // "color:red;position:fixed;margin:2px" gives "color:red;margin:2px". Only the last piece
        // may lack one, and nothing follows it.
        const QString piece = style.mid(from, end - from);
        const QString declaration = piece.endsWith(QLatin1Char(';')) ? piece.chopped(1) : piece;
        if (declarationAllowed(declaration))
            kept += piece;
        from = end;
    }
    return kept;
}

// An address without a scheme is refused too, so relative links lose their href.
bool hrefAllowed(const QString& href) {
    const QString scheme = schemeOf(decodeEntities(href));
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool srcAllowed(const QString& rawSrc, const HtmlSanitiserPolicy& policy) {
    const QString src = decodeEntities(rawSrc).trimmed();
    if (IsBuiltInEmoticonSource(src))
        return true;
    // The "/" after the origin matters: for a server at port 80, the same host at port 8080 would
    // otherwise match as a prefix. Scheme, host and port are then compared once more as QUrl
    // parsed them, and a mismatch refuses the source without trying the picture folders.
    if (!policy.oaServer.isEmpty() && src.startsWith(policy.oaServer + QLatin1Char('/'), Qt::CaseInsensitive)) {
        const QUrl url(src);
        const QUrl server(policy.oaServer);
        return url.isValid() && url.scheme() == server.scheme() && url.host() == server.host() &&
               url.port() == server.port();
    }
    return IsInsidePictureFolders(src, policy.pictureFolders);
}

// The name is in lower case; the value is as written, without its quotes and with character
// references still in place. An attribute with no "=" has an empty value.
struct Attribute {
    QString name;
    QString value;
};

// Reads the attributes of a tag body (text between the tag name and ">").
QList<Attribute> parseAttributes(const QString& body) {
    QList<Attribute> attributes;
    qsizetype i = 0;
    const qsizetype n = body.size();
    while (i < n) {
        while (i < n && (body[i].isSpace() || body[i] == QLatin1Char('/')))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && !body[i].isSpace() && body[i] != QLatin1Char('=') && body[i] != QLatin1Char('/'))
            ++i;
        // Reached at the end or at a stray "=" with no name before it. Without this stop i would
        // not move on and the loop would never end.
        if (i == nameStart)
            break;
        Attribute a;
        a.name = body.mid(nameStart, i - nameStart).toLower();
        while (i < n && body[i].isSpace())
            ++i;
        if (i < n && body[i] == QLatin1Char('=')) {
            ++i;
            while (i < n && body[i].isSpace())
                ++i;
            if (i < n && (body[i] == QLatin1Char('"') || body[i] == QLatin1Char('\''))) {
                const QChar quote = body[i++];
                // A quote that is never closed takes the rest of the body as its value.
                const qsizetype end = body.indexOf(quote, i);
                a.value = body.mid(i, (end < 0 ? n : end) - i);
                i = end < 0 ? n : end + 1;
            } else {
                const qsizetype start = i;
                while (i < n && !body[i].isSpace())
                    ++i;
                a.value = body.mid(start, i - start);
            }
        }
        attributes.append(a);
    }
    return attributes;
}

// Finds the ">" that ends a tag starting at from, skipping quoted attribute values.
qsizetype tagEnd(const QString& html, qsizetype from) {
    // The quote character of the value being read, null outside one. Until the same character
    // returns, a ">" or the other kind of quote is ordinary text.
    QChar quote;
    for (qsizetype i = from; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Only a quote right after "=" opens a value.
            qsizetype j = i - 1;
            // Blanks before the quote are stepped over, so alt = "x" still opens a value. The
            // apostrophe in a tag such as "b it's" does not, and so cannot hide the closing ">".
            while (j > from && html[j].isSpace())
                --j;
            if (html[j] == QLatin1Char('='))
                quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

} // namespace

QString EscapeHtml(const QString& text) {
    return EscapeMarkup(text, MarkupEscape::HtmlAttribute);
}

bool IsBuiltInEmoticonSource(const QString& src, int* idOut) {
    QString tail = src;
    if (tail.startsWith(QLatin1String("res://"), Qt::CaseInsensitive))
        tail = tail.mid(tail.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const int id = tail.toInt(&ok);
    if (!ok || tail.isEmpty() || !std::all_of(tail.begin(), tail.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    // The upper ends are exclusive: the last classic id is its base + 89, the last newer one its
    // base + 69.
    const bool classic = id >= CQNUtility::kClassicEmoticonBase && id < CQNUtility::kClassicEmoticonBase + 90;
    const bool newer = id >= CQNUtility::kNewEmoticonBase && id < CQNUtility::kNewEmoticonBase + 70;
    if ((classic || newer) && idOut)
        *idOut = id;
    return classic || newer;
}

namespace {

// The absolute path an image source names, cleaned of "." and ".."; empty when it names no
// local file. The marker stands for the first folder, "\" for "/".
QString localPath(const QString& rawSrc, const QStringList& folders) {
    // folders must not be empty, because the marker is replaced by folders.first(); both callers
    // return early on an empty list.
    QString src = rawSrc;
    static const QString marker = QStringLiteral("INFO_MODULEFILEDIR\\");
    if (src.startsWith(marker))
        src = folders.first() + src.mid(marker.size());
    else if (src.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
        src = QUrl(src).toLocalFile();
    // Backslashes are turned only after the marker test, since the marker itself ends in one. With
    // the first folder "/d/pics/", the marker followed by "a\b.png" becomes "/d/pics/a/b.png".
    src.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!src.startsWith(QLatin1Char('/')))
        return {};
    return QDir::cleanPath(src);
}

// Compares text only and follows no links; path must already be cleaned, or ".." could lead out
// again. cleanPath takes off the folder's trailing "/" and one is put back, so "/d/pics2/a.png" is
// not inside "/d/pics".
bool lexicallyInside(const QString& path, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString base = QDir::cleanPath(folder);
        if (!base.isEmpty() && path.startsWith(base + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

bool IsInsidePictureFolders(const QString& src, const QStringList& folders) {
    if (folders.isEmpty())
        return false;
    // The text check comes first, so the disk is asked only about paths that lie inside by name.
    // An existing directory gives false, as ResolveLocalPicture accepts files only.
    const QString path = localPath(src, folders);
    if (path.isEmpty() || !lexicallyInside(path, folders))
        return false;
    // A file that exists must also really lie inside: a link may point anywhere.
    if (QFileInfo::exists(path))
        return !ResolveLocalPicture(src, folders).isEmpty();
    return true;
}

QString EmoticonResourcePath(int id) {
    const QString page = CQNUtility::ResourcePath(id, QStringLiteral("HTML"));
    return page.isEmpty() ? CQNUtility::ResourcePath(id, QStringLiteral("PNG")) : page;
}

QString ResolveLocalPicture(const QString& src, const QStringList& folders) {
    if (folders.isEmpty())
        return {};
    const QString path = localPath(src, folders);
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    // canonicalFilePath follows links and is empty for a missing file. The folders are resolved
    // the same way below; otherwise a folder reached through a link would not match its own
    // pictures.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isFile())
        return {};
    for (const QString& folder : folders) {
        const QString base = QFileInfo(folder).canonicalFilePath();
        if (!base.isEmpty() && canonical.startsWith(base + QLatin1Char('/')))
            return canonical;
    }
    return {};
}

// Text is copied as it is except for ">"; an "&" stays, so references already in the text keep
// their meaning. Each branch that continues the loop has moved i forward first, which the loop
// needs in order to end.
QString SanitiseHtml(const QString& html, const HtmlSanitiserPolicy& policy) {
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const QChar c = html[i];
        if (c != QLatin1Char('<')) {
            out += c == QLatin1Char('>') ? QStringLiteral("&gt;") : QString(c);
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const qsizetype end = tagEnd(html, i + 1);
        if (end < 0) {
            // An unfinished tag is shown as text.
            out += EscapeHtml(html.mid(i));
            break;
        }
        const QString inner = html.mid(i + 1, end - i - 1);
        i = end + 1;
        const bool closing = inner.startsWith(QLatin1Char('/'));
        qsizetype p = closing ? 1 : 0;
        const qsizetype nameStart = p;
        while (p < inner.size() && (inner[p].isLetterOrNumber()))
            ++p;
        const QString tag = inner.mid(nameStart, p - nameStart).toLower();
        // No name follows the "<". A doctype or another "!" or "?" construct goes silently;
        // anything else, like the middle of "a < b > c", is shown as text.
        if (tag.isEmpty()) {
            if (!inner.startsWith(QLatin1Char('!')) && !inner.startsWith(QLatin1Char('?')))
                out += EscapeHtml(QLatin1Char('<') + inner + QLatin1Char('>'));
            continue;
        }
        if (droppedWithContent().contains(tag)) {
            // An opening tag skips past the next closing tag of its name, or to the end of the
            // input when there is none. A stray closing tag only vanishes itself.
            if (!closing) {
                const qsizetype close = html.indexOf(QLatin1String("</") + tag, i, Qt::CaseInsensitive);
                if (close < 0) {
                    i = n;
                } else {
                    const qsizetype closeEnd = html.indexOf(QLatin1Char('>'), close);
                    i = closeEnd < 0 ? n : closeEnd + 1;
                }
            }
            continue;
        }
        if (!allowedTags().contains(tag))
            continue;
        if (closing) {
            // Closing tags are written bare and are not matched against opening ones. br and img
            // have no content, so theirs are dropped.
            if (tag != QLatin1String("br") && tag != QLatin1String("img"))
                out += QLatin1String("</") + tag + QLatin1Char('>');
            continue;
        }
        QString rebuilt = QLatin1Char('<') + tag;
        // A refused src takes the whole img away, not just the attribute. Only img can get that
        // far, since attributeAllowed refuses src elsewhere.
        bool dropElement = false;
        for (const Attribute& a : parseAttributes(inner.mid(p))) {
            if (!attributeAllowed(tag, a.name))
                continue;
            QString value = a.value;
            if (tag == QLatin1String("div") || tag == QLatin1String("span")) {
                value = voicePanelValue(a.name, value);
                if (value.isEmpty() && a.name != QLatin1String("style") && a.name != QLatin1String("time"))
                    continue;
            }
            if (a.name == QLatin1String("style")) {
                // Written back as checked: the page reads exactly the declarations kept here.
                value = allowedDeclarations(decodeEntities(a.value)).replace(QLatin1Char('&'), QLatin1String("&amp;"));
                if (value.isEmpty())
                    continue;
            }
            // Only the attribute goes; the a element and its text stay.
            if (a.name == QLatin1String("href") && !hrefAllowed(a.value))
                continue;
            if (a.name == QLatin1String("src")) {
                if (!srcAllowed(a.value, policy)) {
                    dropElement = true;
                    break;
                }
            }
            // Values are written back as they came, only made safe inside double quotes.
            value.replace(QLatin1Char('"'), QLatin1String("&quot;"));
            // "&" is not replaced here: apart from style, values still hold their own references,
            // and "&amp;" would turn into "&amp;amp;".
            value.replace(QLatin1Char('<'), QLatin1String("&lt;"));
            value.replace(QLatin1Char('>'), QLatin1String("&gt;"));
            rebuilt += QLatin1Char(' ') + a.name + QLatin1String("=\"") + value + QLatin1Char('"');
        }
        if (dropElement)
            continue;
        // An img that came without a src never sets dropElement, so it is left out here.
        if (tag == QLatin1String("img") && !rebuilt.contains(QLatin1String(" src=")))
            continue;
        out += rebuilt + QLatin1Char('>');
    }
    return out;
}
