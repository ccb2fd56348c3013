/*
 * Escapes text in one pass over the input, so the ampersand of an entity just written is not
 * escaped again. In the switch, continue means a replacement has been written, while break leads
 * to the plain copy at the loop's end; form decides which of the two a quote or no-break space
 * takes.
 */
#include "core/markup_escape.h"

#include <QLatin1String>

QString EscapeMarkup(const QString& text, MarkupEscape form) {
    QString out;
    // The extra eighth leaves room for some entities; beyond that the string simply grows.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            continue;
        case '<':
            out += QLatin1String("&lt;");
            continue;
        case '>':
            out += QLatin1String("&gt;");
            continue;
        case '"':
            if (form != MarkupEscape::HtmlText) {
                out += QLatin1String("&quot;");
                continue;
            }
            break;
        case '\'':
            if (form == MarkupEscape::HtmlAttribute) {
                out += QLatin1String("&#39;");
                continue;
            }
            if (form == MarkupEscape::Xml) {
                out += QLatin1String("&apos;");
                continue;
            }
            break;
        case 0xA0:
            if (form == MarkupEscape::HtmlText) {
                out += QLatin1String("&nbsp;");
                continue;
            }
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}
