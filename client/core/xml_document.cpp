/*
 * Wraps libxml2 trees so that small XML documents can be read, edited and queried. A CXmlDocument
 * parses text or a file into a tree held by a shared pointer; its root and XPath lookups return
 * node wrappers that share this holder, as do the child lists made from them. An edit through one
 * wrapper is therefore seen by the others on the same tree. Loading again replaces the document's
 * holder, not the tree older wrappers keep. When the parser rejects its input, an empty document
 * takes its place and m_parseError keeps the reason.
 */
#include "core/xml_document.h"

#include <QFile>
#include <QFileInfo>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <mutex>

namespace {

// No DTD, no external entity, no network: whatever a document asks for, nothing is loaded.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void quietGenericError(void*, const char*, ...) {}

// The entity loader is a setting of the whole library, not of one document, so it is installed
// once, before the first parse.
void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
    });
}

// The pointer borrows the array's bytes: it is valid only while that array lives, which for a
// temporary is the end of the calling expression.
const xmlChar* xc(const QByteArray& utf8) {
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}
QString fromXml(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// For strings libxml2 allocated for the caller: copied, then freed. Text that belongs to a node
// goes through fromXml instead, as freeing it would damage the tree.
QString ownedText(xmlChar* text) {
    QString result = fromXml(text);
    xmlFree(text);
    return result;
}

// The tree is freed as a whole when the last document, node or list sharing the holder goes. A
// null document gives a holder that tests false.
xmldetail::DocHolder hold(xmlDocPtr doc) {
    return xmldetail::DocHolder(doc, [](xmlDocPtr d) { xmlFreeDoc(d); });
}

// Plain parsing: no DTD loading or validation, no entity substitution, no network, blanks dropped.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// True when the xml declaration names GBK or one of its aliases.
bool declaresGbk(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml"))
        return false;
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0)
        return false;
    const QByteArray decl = bytes.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return false;
    // Skips the eight letters of "encoding", then blanks and the equals sign, up to either kind of
    // quote. From encoding = 'GB2312' the name taken is gb2312, and the answer is true.
    qsizetype i = at + 8;
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return false;
    const char quote = decl[i];
    const qsizetype close = decl.indexOf(quote, i + 1);
    if (close < 0)
        return false;
    const QByteArray name = decl.mid(i + 1, close - i - 1).toLower();
    return name == "gbk" || name == "gb2312" || name == "cp936" || name == "x-gbk";
}

} // namespace

// --- CXmlNode ---

CXmlNodePtr& CXmlNode::Assign(CXmlNodePtr& holder) {
    // The node is shared, not moved: the holder keeps it too. An empty holder makes this wrapper
    // null.
    m_doc = holder ? holder->m_doc : nullptr;
    m_node = holder ? holder->m_node : nullptr;
    return holder;
}

QString CXmlNode::GetNodeName() const {
    if (!m_node)
        return {};
    // libxml2 names a text node plain "text"; the DOM names with "#" keep it apart from an element
    // of that name.
    switch (m_node->type) {
    case XML_TEXT_NODE:
        return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE:
        return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE:
        return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
        return QStringLiteral("#document");
    default:
        return fromXml(m_node->name);
    }
}

// A snapshot of the direct children of every type, text and comments included; nodes added later
// do not appear in it. A null node gives an empty list whose IsNull is still false.
CXmlNodeListPtr CXmlNode::GetChildNodes() const {
    std::vector<xmlNodePtr> children;
    if (m_node)
        for (xmlNodePtr c = m_node->children; c; c = c->next)
            children.push_back(c);
    return std::make_unique<CXmlNodeList>(m_doc, std::move(children));
}

bool CXmlNode::HasChildElements() const {
    if (!m_node)
        return false;
    for (xmlNodePtr c = m_node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return true;
    return false;
}

bool CXmlNode::GetText(QString& text) const {
    if (!m_node || HasChildElements())
        return false;
    text = ownedText(xmlNodeGetContent(m_node));
    return true;
}

bool CXmlNode::SetText(const QString& text) {
    if (!m_node || HasChildElements())
        return false;
    // Set as literal text: '&' and '<' in the value must not be read as markup.
    xmlNodeSetContent(m_node, nullptr);
    // This call appends, so the old content had to be cleared first. The length counts UTF-8
    // bytes, not characters.
    const QByteArray utf8 = text.toUtf8();
    xmlNodeAddContentLen(m_node, xc(utf8), int(utf8.size()));
    return true;
}

QString CXmlNode::GetTextOrDefault(const QString* defaultText) {
    QString text;
    // The result can be ignored: on failure text stays empty. SetText then refuses too, so a node
    // with child elements yields the default without being changed.
    GetText(text);
    if (text.isEmpty() && defaultText) {
        text = *defaultText;
        SetText(text);
    }
    return text;
}

QString CXmlNode::GetAttribute(const QString& name, const QString* defaultText) {
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return defaultText ? *defaultText : QString();
    const QByteArray key = name.toUtf8();
    // Presence is tested separately because an attribute that exists with an empty value must
    // return that, not the default.
    if (xmlHasProp(m_node, xc(key)))
        return ownedText(xmlGetProp(m_node, xc(key)));
    const QString value = defaultText ? *defaultText : QString();
    SetAttribute(name, value);
    return value;
}

bool CXmlNode::SetAttribute(const QString& name, const QString& value) {
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return false;
    return xmlSetProp(m_node, xc(name.toUtf8()), xc(value.toUtf8())) != nullptr;
}

// --- CXmlNodeList ---

CXmlNodePtr CXmlNodeList::GetItem(int index) const {
    if (index < 0 || index >= GetLength())
        return std::make_unique<CXmlNode>();
    return std::make_unique<CXmlNode>(m_doc, m_nodes[size_t(index)]);
}

CXmlNodeListPtr& CXmlNodeList::Assign(CXmlNodeListPtr& holder) {
    if (holder) {
        m_doc = holder->m_doc;
        m_nodes = holder->m_nodes;
        m_null = holder->m_null;
    } else {
        *this = CXmlNodeList();
    }
    return holder;
}

// Returns the first match in list order, comparing names as GetNodeName gives them, so "#text"
// finds the first text node.
CXmlNodePtr CXmlNodeList::FindByName(const QString& name) const {
    for (xmlNodePtr n : m_nodes) {
        CXmlNode node(m_doc, n);
        if (node.GetNodeName() == name)
            return std::make_unique<CXmlNode>(m_doc, n);
    }
    return std::make_unique<CXmlNode>();
}

// --- CXmlDocument ---

CXmlDocument::CXmlDocument() {
    initLibxml();
}
CXmlDocument::~CXmlDocument() = default;

bool CXmlDocument::FileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Returns 1 when the input parsed, 0 when an empty document replaced it and -1 when none could be
// made. LoadXml accepts 0 as success, Open does not.
int CXmlDocument::parse(const QByteArray& bytes, const char* forcedEncoding) {
    m_parseError.clear();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        return -1;
    int options = kParseOptions;
    if (!forcedEncoding && declaresGbk(bytes)) {
        // Files written on the Windows side as "gbk" hold GB18030 four-byte characters too (rare
        // names); GB18030 reads every GBK file the same and those as well.
        forcedEncoding = "GB18030";
        // Keeps the encoding named in the declaration from displacing the one passed in.
        options |= XML_PARSE_IGNORE_ENC;
    }
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.constData(), int(bytes.size()), nullptr, forcedEncoding, options);
    const xmlError* error = xmlCtxtGetLastError(ctxt);
    // Having a tree is not enough: an error of level XML_ERR_ERROR or above rejects it, while a
    // warning lets it pass.
    if (!doc || (error && error->level >= XML_ERR_ERROR)) {
        m_parseError = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                               : QStringLiteral("The document could not be parsed.");
        if (doc)
            xmlFreeDoc(doc);
        doc = nullptr;
    }
    // The error record belongs to the context, so its message had to be copied before this.
    xmlFreeParserCtxt(ctxt);
    if (!doc) {
        m_doc = hold(xmlNewDoc(BAD_CAST "1.0"));
        return m_doc ? 0 : -1;
    }
    m_doc = hold(doc);
    return 1;
}

int CXmlDocument::LoadXml(const QString& xml) {
    // The text is already decoded: any encoding its declaration names no longer applies.
    const int parsed = parse(xml.toUtf8(), "UTF-8");
    return parsed < 0 ? 0 : 1;
}

int CXmlDocument::Open(const QString& path) {
    m_path = path;
    if (!FileExists(path)) {
        m_parseError.clear();
        m_doc = hold(xmlNewDoc(BAD_CAST "1.0"));
        if (!m_doc)
            return 0;
        // The declaration is a processing instruction, not an element, so GetRootElement still
        // finds no root and creates one.
        xmlAddChild(reinterpret_cast<xmlNodePtr>(m_doc.get()),
                    xmlNewDocPI(m_doc.get(), BAD_CAST "xml", BAD_CAST "version=\"1.0\""));
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_parseError = file.errorString();
        m_doc = hold(xmlNewDoc(BAD_CAST "1.0"));
        return 0;
    }
    return parse(file.readAll(), nullptr) == 1 ? 1 : 0;
}

CXmlNodePtr CXmlDocument::GetRootElement() {
    if (!m_doc)
        m_doc = hold(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlDocGetRootElement(m_doc.get());
    if (!root) {
        // Merely asking for the root of an empty document changes the tree, also after a failed
        // parse.
        root = xmlNewDocNode(m_doc.get(), nullptr, BAD_CAST "reportBook", nullptr);
        xmlAddChild(reinterpret_cast<xmlNodePtr>(m_doc.get()), root);
    }
    return std::make_unique<CXmlNode>(m_doc, root);
}

CXmlNodePtr CXmlDocument::SelectNode(const QString& xpath) const {
    if (!m_doc)
        return std::make_unique<CXmlNode>();
    xmlXPathContextPtr ctx = xmlXPathNewContext(m_doc.get());
    if (!ctx)
        return std::make_unique<CXmlNode>();
    // An invalid expression is reported by libxml2 through the generic handler; keep it quiet.
    xmlSetGenericErrorFunc(nullptr, quietGenericError);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xc(xpath.toUtf8()), ctx);
    // Null brings back libxml2's default handler; the setting is not part of ctx and would outlast
    // it.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    CXmlNodePtr node = std::make_unique<CXmlNode>();
    // An expression that yields a number, string or boolean, such as count(//a), is valid but
    // gives a null wrapper.
    if (result && result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0)
        node = std::make_unique<CXmlNode>(m_doc, result->nodesetval->nodeTab[0]);
    // This frees the result set; the tree node wrapped above belongs to the document and stays.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return node;
}
