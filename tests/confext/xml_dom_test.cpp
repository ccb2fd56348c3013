/*
 * Drives an XML document and its elements through their COM-style interface and compares return
 * codes, out pointers and markup with exact expectations. Small helpers create the objects and
 * turn returned strings into QString, so the tests compare plain values. Markup is checked against
 * literal text and also parsed by libxml2. The last tests use elements after their document
 * pointer is gone and from several threads at once.
 */
#include "confext/xml_dom.h"

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <thread>
#include <vector>

using platform::com::Bstr;
using platform::com::ComPtr;
using platform::com::E_FAIL;
using platform::com::E_INVALIDARG;
using platform::com::IID_IUnknown;
using platform::com::S_FALSE;
using platform::com::S_OK;

namespace {

// The result points into the QString's own buffer and is good only while that string lives
// unchanged. A temporary passed here lasts until the end of the full expression, long enough for
// the call that takes the pointer.
const char16_t* u16(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

ComPtr<IXMLDOMDocument> newDocument() {
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(CreateXmlDocument(u"Microsoft.XMLDOM", document.ReleaseAndGetAddressOf()), S_OK);
    return document;
}

ComPtr<IXMLDOMElement> newElement(IXMLDOMDocument* document, const char16_t* tag) {
    ComPtr<IXMLDOMElement> element;
    EXPECT_EQ(document->createElement(tag, element.ReleaseAndGetAddressOf()), S_OK);
    return element;
}

QString xmlOf(IXMLDOMElement* element) {
    Bstr xml;
    BSTR raw = nullptr;
    EXPECT_EQ(element->get_xml(&raw), S_OK);
    xml.Attach(raw);
    return xml.toQString();
}

QString textOf(IXMLDOMElement* element) {
    BSTR raw = nullptr;
    EXPECT_EQ(element->get_text(&raw), S_OK);
    Bstr text;
    text.Attach(raw);
    return text.toQString();
}

// The attribute's value as getAttribute gives it, or "<missing>".
QString attributeOf(IXMLDOMElement* element, const char16_t* name) {
    VARIANT value;
    // A missing attribute is S_FALSE with an empty variant, while one stored as empty text is S_OK
    // with a string, so the two cases stay apart in the returned text.
    const HRESULT hr = element->getAttribute(name, &value);
    QString text = QStringLiteral("<missing>");
    if (hr == S_OK) {
        EXPECT_EQ(value.vt, VT_BSTR);
        text = platform::com::BstrToQString(value.bstrVal);
    } else {
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_EQ(value.vt, VT_EMPTY);
    }
    VariantClear(&value);
    return text;
}

VARIANT intVariant(int32_t v) {
    VARIANT value;
    value.vt = VT_I4;
    value.lVal = v;
    return value;
}

// Parses markup with libxml2 itself: what a host's parser makes of get_xml.
bool wellFormed(const QString& xml) {
    // The local keeps the bytes alive while the parser reads them. Parser errors stay off stderr,
    // because a failed parse is an ordinary answer here: a null document means the markup was not
    // well formed.
    const QByteArray bytes = xml.toUtf8();
    xmlDocPtr doc =
        xmlReadMemory(bytes.constData(), bytes.size(), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (doc)
        xmlFreeDoc(doc);
    return doc != nullptr;
}

TEST(XmlDocument, OnlyTheOneProgrammaticNameMakesADocument) {
    const char16_t* refused[] = {u"Msxml2.DOMDocument", u"Microsoft.XMLDOM.1", u"", nullptr};
    for (const char16_t* name : refused) {
        // A non-null start value, never dereferenced, proves that the failing call itself sets the
        // out pointer to null.
        IXMLDOMDocument* document = reinterpret_cast<IXMLDOMDocument*>(0x1);
        EXPECT_EQ(CreateXmlDocument(name, &document), E_FAIL);
        EXPECT_EQ(document, nullptr);
    }
    ComPtr<IXMLDOMDocument> document = newDocument();
    ASSERT_TRUE(document);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(document->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
}

TEST(XmlDocument, ElementTagTextAndMarkup) {
    ComPtr<IXMLDOMDocument> document = newDocument();
    ComPtr<IXMLDOMElement> element = newElement(document.get(), u"device");
    BSTR tag = nullptr;
    ASSERT_EQ(element->get_tagName(&tag), S_OK);
    EXPECT_EQ(platform::com::BstrToQString(tag), QStringLiteral("device"));
    platform::com::SysFreeString(tag);

    EXPECT_EQ(xmlOf(element.get()), QStringLiteral("<device/>"));
    EXPECT_EQ(textOf(element.get()), QString());

    // Text is taken literally: what looks like markup or an entity is escaped, not parsed.
    const QString camera = QStringLiteral("Cam <1> & \"HD\" &amp; 摄像头 \U0001F3A5");
    ASSERT_EQ(element->put_text(u16(camera)), S_OK);
    EXPECT_EQ(textOf(element.get()), camera);
    const QString xml = xmlOf(element.get());
    // The "&amp;" already in the input has its ampersand escaped again, while double quotes stay
    // plain because text content does not need them escaped. The expected prefix ends before the
    // non-ASCII characters, leaving their written form open.
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<device>Cam &lt;1&gt; &amp; \"HD\" &amp;amp; "))) << xml.toStdString();
    EXPECT_TRUE(wellFormed(xml)) << xml.toStdString();

    // A second text replaces the first; an empty or null one leaves none.
    ASSERT_EQ(element->put_text(u"second"), S_OK);
    EXPECT_EQ(xmlOf(element.get()), QStringLiteral("<device>second</device>"));
    ASSERT_EQ(element->put_text(nullptr), S_OK);
    EXPECT_EQ(textOf(element.get()), QString());
    EXPECT_EQ(xmlOf(element.get()), QStringLiteral("<device/>"));
}

TEST(XmlDocument, BadTagNamesAreRefused) {
    ComPtr<IXMLDOMDocument> document = newDocument();
    for (const char16_t* tag : {u"", u"two words", u"<x>", u"1abc"}) {
        IXMLDOMElement* element = reinterpret_cast<IXMLDOMElement*>(0x1);
        EXPECT_EQ(document->createElement(tag, &element), E_INVALIDARG) << QString::fromUtf16(tag).toStdString();
        EXPECT_EQ(element, nullptr);
    }
    IXMLDOMElement* element = nullptr;
    EXPECT_EQ(document->createElement(nullptr, &element), E_INVALIDARG);
}

struct AttributeCase {
    const char* name;
    const char16_t* attribute;
    VARIANT value;
    HRESULT result;
    const char* stored; // nullptr: not stored
};

TEST(XmlDocument, AttributesTable) {
    Bstr quoted(QStringLiteral("a\"b'c<&>"));
    Bstr chinese(QStringLiteral("会议"));
    VARIANT quotedText;
    quotedText.vt = VT_BSTR;
    // The variant only borrows the string: quoted frees it, so it must outlive the cases, and the
    // variant must not go to VariantClear.
    quotedText.bstrVal = quoted.get();
    VARIANT chineseText;
    chineseText.vt = VT_BSTR;
    chineseText.bstrVal = chinese.get();
    VARIANT nullText;
    // The string pointer is left in the VARIANT's initial state. The null text case counts on that
    // being null, and the next variant on an untouched one having no kind.
    nullText.vt = VT_BSTR;
    VARIANT empty;

    const AttributeCase cases[] = {
        {"integer as decimal text", u"error", intVariant(0), S_OK, "0"},
        {"negative integer", u"output", intVariant(-17), S_OK, "-17"},
        {"smallest integer", u"low", intVariant(INT32_MIN), S_OK, "-2147483648"},
        {"text with markup characters", u"name", quotedText, S_OK, "a\"b'c<&>"},
        {"text outside ASCII", u"title", chineseText, S_OK, "会议"},
        {"null text is empty", u"blank", nullText, S_OK, ""},
        {"name with a trailing blank kept as given", u"ScrollOrTitle ", intVariant(3), S_OK, "3"},
        {"no value kind", u"nothing", empty, E_INVALIDARG, nullptr},
        {"blank inside a name", u"two words", intVariant(1), E_INVALIDARG, nullptr},
        {"empty name", u"", intVariant(1), E_INVALIDARG, nullptr},
    };
    ComPtr<IXMLDOMDocument> document = newDocument();
    ComPtr<IXMLDOMElement> element = newElement(document.get(), u"videotitle");
    for (const AttributeCase& c : cases) {
        EXPECT_EQ(element->setAttribute(c.attribute, c.value), c.result) << c.name;
        EXPECT_EQ(attributeOf(element.get(), c.attribute),
                  c.stored ? QString::fromUtf8(c.stored) : QStringLiteral("<missing>"))
            << c.name;
    }
    // The trailing blank is part of the name: without it there is no such attribute.
    EXPECT_EQ(attributeOf(element.get(), u"ScrollOrTitle"), QStringLiteral("<missing>"));
    // Setting again replaces.
    ASSERT_EQ(element->setAttribute(u"error", intVariant(5)), S_OK);
    EXPECT_EQ(attributeOf(element.get(), u"error"), QStringLiteral("5"));
    EXPECT_EQ(attributeOf(element.get(), nullptr), QStringLiteral("<missing>"));

    const QString xml = xmlOf(element.get());
    EXPECT_TRUE(wellFormed(xml)) << xml.toStdString();
    // The double quote is escaped because it delimits the value; the apostrophe can stay. In the
    // next check the name's trailing blank lands before the equals sign, where XML allows white
    // space, so the markup still parses.
    EXPECT_TRUE(xml.contains(QStringLiteral("name=\"a&quot;b'c&lt;&amp;&gt;\""))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("ScrollOrTitle =\"3\""))) << xml.toStdString();
}

// An element outlives the document object it came from: it keeps the document's nodes alive.
TEST(XmlDocument, ElementKeepsItsDocumentAlive) {
    ComPtr<IXMLDOMElement> element;
    {
        ComPtr<IXMLDOMDocument> document = newDocument();
        element = newElement(document.get(), u"device");
        // A sibling released at the end of the block, just before the document pointer, must not
        // take the surviving element's nodes with it.
        ComPtr<IXMLDOMElement> dropped = newElement(document.get(), u"other");
    }
    ASSERT_EQ(element->put_text(u"still here"), S_OK);
    ASSERT_EQ(element->setAttribute(u"n", intVariant(1)), S_OK);
    EXPECT_EQ(xmlOf(element.get()), QStringLiteral("<device n=\"1\">still here</device>"));
}

// Elements of one document built, changed and read on several threads at once, some shared
// between the threads: every element ends with exactly what was written to it.
TEST(XmlDocument, ElementsOfOneDocumentFromManyThreads) {
    ComPtr<IXMLDOMDocument> document = newDocument();
    ComPtr<IXMLDOMElement> shared = newElement(document.get(), u"shared");
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied since the loop changes it while threads run. The rest is captured by
        // reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, t] {
            const QString mine = QStringLiteral("t%1").arg(t);
            for (int i = 0; i < kRounds; ++i) {
                ComPtr<IXMLDOMElement> own = newElement(document.get(), u"item");
                own->setAttribute(u"round", intVariant(i));
                own->put_text(u16(QStringLiteral("text %1 of %2").arg(i).arg(mine)));
                // Both %1 markers take the round and %2 the thread's name: round 5 of thread 2
                // expects round="5" and "text 5 of t2".
                if (xmlOf(own.get()) != QStringLiteral("<item round=\"%1\">text %1 of %2</item>").arg(i).arg(mine))
                    ++wrong;
                // Each thread writes only the attribute bearing its own name, so it must read back
                // its own value whatever the others do.
                shared->setAttribute(u16(mine), intVariant(i));
                if (attributeOf(shared.get(), u16(mine)) != QString::number(i))
                    ++wrong;
                // All threads write this text, so another may replace it at once; only well-formed
                // markup can be asserted.
                shared->put_text(u16(mine));
                if (!wellFormed(xmlOf(shared.get())))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Rounds run from 0 to 299, so each thread's attribute must end at 299, with none lost to
    // another thread's write.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(attributeOf(shared.get(), u16(QStringLiteral("t%1").arg(t))), QString::number(kRounds - 1));
}

} // namespace
