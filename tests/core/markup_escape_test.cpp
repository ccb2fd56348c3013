#include "core/markup_escape.h"

#include <gtest/gtest.h>

// Each form differs from the others only where its reader relies on it: quotes in attributes,
// &apos; for XML readers, and the editor's no-break space.
TEST(MarkupEscape, EachFormEscapesWhatItsReaderNeedsAndKeepsTheRest) {
    struct Case {
        const char* text;
        MarkupEscape form;
        const char* escaped;
    };
    const Case cases[] = {
        {"<a href=\"x\" title='y'>&amp;</a>", MarkupEscape::HtmlAttribute,
         "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;"},
        {"<a href=\"x\" title='y'>&amp;</a>", MarkupEscape::Xml,
         "&lt;a href=&quot;x&quot; title=&apos;y&apos;&gt;&amp;amp;&lt;/a&gt;"},
        {"<a href=\"x\" title='y'>&amp;</a>", MarkupEscape::HtmlText,
         "&lt;a href=\"x\" title='y'&gt;&amp;amp;&lt;/a&gt;"},
        {"a\u00A0b", MarkupEscape::HtmlText, "a&nbsp;b"},
        {"a\u00A0b", MarkupEscape::HtmlAttribute, "a\u00A0b"},
        {"a\u00A0b", MarkupEscape::Xml, "a\u00A0b"},
        {"", MarkupEscape::Xml, ""},
        {"聿川 plain\ttext\n", MarkupEscape::HtmlAttribute, "聿川 plain\ttext\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeMarkup(QString::fromUtf8(c.text), c.form), QString::fromUtf8(c.escaped)) << c.text;
    }
}
