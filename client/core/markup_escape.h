#pragma once

// One escaping routine for every place that puts outside text into HTML or XML. The forms differ
// only where a reader of the output relies on it.

#include <QString>

enum class MarkupEscape {
    // Text for an HTML element or a quoted attribute: & < > " and ' (as &#39;, which every HTML
    // reader knows).
    HtmlAttribute,
    // XML text or attribute: & < > " and ' (as &apos;).
    Xml,
    // Body text of an editable HTML page: & < > only, quotes kept as typed, and a no-break space
    // as &nbsp; so that the editor keeps it.
    HtmlText,
};

QString EscapeMarkup(const QString& text, MarkupEscape form);
