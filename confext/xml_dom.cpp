/*
 * Builds free-standing XML elements over libxml2 behind COM-style interfaces, with UTF-16 strings
 * and BSTRs outside and UTF-8 inside. CreateXmlDocument makes the shared state, createElement
 * makes elements in it, and a caller then sets their text and attributes and reads the markup back
 * with get_xml. The document object and its elements each hold the state by shared_ptr, so they
 * can be released in any order.
 */
#include "confext/xml_dom.h"

#include <QByteArray>
#include <QString>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>
#include <new>

using platform::com::E_FAIL;
using platform::com::E_INVALIDARG;
using platform::com::E_NOINTERFACE;
using platform::com::E_OUTOFMEMORY;
using platform::com::E_POINTER;
using platform::com::IID_IUnknown;
using platform::com::S_FALSE;
using platform::com::S_OK;

namespace {

// One libxml2 document and the lock every operation on its nodes takes: elements of one document
// may be used from several threads, and libxml2 does not lock a document itself.
struct DocumentState {
    std::mutex lock;
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    // Needs no lock: it runs when the last holder has let go. Each element has freed its own node
    // by then, which must come first because xmlFreeNode looks into the node's document.
    ~DocumentState() {
        if (doc)
            xmlFreeDoc(doc);
    }
};

QByteArray utf8(const char16_t* text) {
    return text ? QString::fromUtf16(text).toUtf8() : QByteArray();
}

const xmlChar* xmlChars(const QByteArray& text) {
    return reinterpret_cast<const xmlChar*>(text.constData());
}

BSTR bstrOf(const xmlChar* text) {
    return platform::com::SysAllocQString(QString::fromUtf8(reinterpret_cast<const char*>(text)));
}

// xmlValidateName returns 0 for a valid name, and the 0 passed to it forbids blanks around the
// name. "Item" passes; "1st" fails because a name cannot start with a digit.
bool isXmlName(const QByteArray& name) {
    return !name.isEmpty() && xmlValidateName(xmlChars(name), 0) == 0;
}

// Attribute names may end in blanks (the video-title event's "ScrollOrTitle " does): the name is
// kept as given, and blanks before the '=' still make well-formed markup.
bool isAttributeName(QByteArray name) {
    // Works on its own copy: "ScrollOrTitle " shrinks from 14 to 13 characters for the check only.
    // A name of blanks alone ends up empty and is refused.
    while (name.endsWith(' '))
        name.chop(1);
    return isXmlName(name);
}

class XmlElement final : public IXMLDOMElement, public platform::com::RefCounted {
public:
    XmlElement(std::shared_ptr<DocumentState> document, xmlNodePtr node)
        : RefCounted(nullptr), m_document(std::move(document)), m_node(node) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return platform::com::QueryInterfaceTable({{&IID_IUnknown, this}}, iid, object);
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }

    HRESULT get_tagName(BSTR* name) override {
        if (!name)
            return E_POINTER;
        std::lock_guard lock(m_document->lock);
        *name = bstrOf(m_node->name);
        return S_OK;
    }

    HRESULT get_text(BSTR* text) override {
        if (!text)
            return E_POINTER;
        std::lock_guard lock(m_document->lock);
        // The content is a fresh copy that must go back through xmlFree. It is unescaped: text set
        // as "a&b" reads back as "a&b" here but shows as "a&amp;b" in get_xml.
        xmlChar* content = xmlNodeGetContent(m_node);
        *text = bstrOf(content ? content : BAD_CAST "");
        xmlFree(content);
        return S_OK;
    }

    HRESULT put_text(const char16_t* text) override {
        const QByteArray value = utf8(text);
        std::lock_guard lock(m_document->lock);
        // Replaces the children with one text node taken literally: the text is no markup, and
        // the serialiser escapes it.
        xmlNodeSetContent(m_node, nullptr);
        if (!value.isEmpty() && !xmlAddChild(m_node, xmlNewDocText(m_document->doc, xmlChars(value))))
            return E_OUTOFMEMORY;
        return S_OK;
    }

    HRESULT setAttribute(const char16_t* name, const VARIANT& value) override {
        const QByteArray attribute = utf8(name);
        if (!isAttributeName(attribute))
            return E_INVALIDARG;
        QByteArray text;
        // The number -42 is stored as the text "-42", and a null BSTR gives an attribute with an
        // empty value. Other variant types are refused before the node is touched.
        if (value.vt == VT_I4)
            text = QByteArray::number(value.lVal);
        else if (value.vt == VT_BSTR)
            text = utf8(value.bstrVal);
        else
            return E_INVALIDARG;
        std::lock_guard lock(m_document->lock);
        // Setting a name again replaces its value. Names are compared exactly, so one with a
        // trailing blank is an attribute of its own.
        return xmlSetProp(m_node, xmlChars(attribute), xmlChars(text)) ? S_OK : E_OUTOFMEMORY;
    }

    // S_FALSE with a blank variant means the attribute is missing; an empty value counts as found.
    // Numbers come back as text, 5 as "5". The variant is overwritten without freeing what it
    // held, so pass one that owns nothing.
    HRESULT getAttribute(const char16_t* name, VARIANT* value) override {
        if (!value)
            return E_POINTER;
        *value = VARIANT{};
        const QByteArray attribute = utf8(name);
        if (attribute.isEmpty())
            return S_FALSE;
        std::lock_guard lock(m_document->lock);
        if (!xmlHasProp(m_node, xmlChars(attribute)))
            return S_FALSE;
        xmlChar* text = xmlGetProp(m_node, xmlChars(attribute));
        value->vt = VT_BSTR;
        value->bstrVal = bstrOf(text ? text : BAD_CAST "");
        xmlFree(text);
        return S_OK;
    }

    HRESULT get_xml(BSTR* xml) override {
        if (!xml)
            return E_POINTER;
        *xml = nullptr;
        std::lock_guard lock(m_document->lock);
        xmlBufferPtr buffer = xmlBufferCreate();
        if (!buffer)
            return E_OUTOFMEMORY;
        // Level 0 and format 0 give the element alone, with no indentation added and no XML
        // declaration.
        const int written = xmlNodeDump(buffer, m_document->doc, m_node, 0, 0);
        if (written >= 0)
            *xml = bstrOf(xmlBufferContent(buffer));
        xmlBufferFree(buffer);
        return written >= 0 ? S_OK : E_FAIL;
    }

private:
    ~XmlElement() override {
        // Elements are never attached to a tree, so the node is this element's alone.
        std::lock_guard lock(m_document->lock);
        // The guard unlocks at the end of this body, before m_document is destroyed; otherwise the
        // last element could destroy a mutex that is still locked.
        xmlFreeNode(m_node);
    }

    std::shared_ptr<DocumentState> m_document;
    xmlNodePtr m_node;
};

class XmlDocument final : public IXMLDOMDocument, public platform::com::RefCounted {
public:
    explicit XmlDocument(std::shared_ptr<DocumentState> state) : RefCounted(nullptr), m_state(std::move(state)) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return platform::com::QueryInterfaceTable({{&IID_IUnknown, this}}, iid, object);
    }
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }

    HRESULT createElement(const char16_t* tagName, IXMLDOMElement** element) override {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        const QByteArray name = utf8(tagName);
        if (!isXmlName(name))
            return E_INVALIDARG;
        xmlNodePtr node;
        {
            // This scope must end before the failure path below, which locks the same
            // non-recursive mutex again.
            std::lock_guard lock(m_state->lock);
            node = xmlNewDocNode(m_state->doc, nullptr, xmlChars(name), nullptr);
        }
        if (!node)
            return E_OUTOFMEMORY;
        auto* created = new (std::nothrow) XmlElement(m_state, node);
        // No element exists to own the node, and being unattached it would not be freed with the
        // document either.
        if (!created) {
            std::lock_guard lock(m_state->lock);
            xmlFreeNode(node);
            return E_OUTOFMEMORY;
        }
        created->AddRef();
        *element = created;
        return S_OK;
    }

private:
    ~XmlDocument() override = default;

    // Shared with every element made here: the last of them frees the libxml2 document.
    std::shared_ptr<DocumentState> m_state;
};

} // namespace

// The name is compared exactly, case included, and a null name fails like a wrong one.
HRESULT CreateXmlDocument(const char16_t* progId, IXMLDOMDocument** document) {
    if (!document)
        return E_POINTER;
    *document = nullptr;
    if (!progId || QString::fromUtf16(progId) != QStringLiteral("Microsoft.XMLDOM"))
        return E_FAIL;
    // libxml2 sets up its globals once before threads use it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    auto state = std::make_shared<DocumentState>();
    if (!state->doc)
        return E_OUTOFMEMORY;
    auto* created = new XmlDocument(std::move(state));
    created->AddRef();
    *document = created;
    return S_OK;
}
