#pragma once

// A small DOM wrapper for the client's XML: the organisation file (declared encoding="gbk"), user
// cards, weather replies. Parsing never loads DTDs or external entities and never substitutes
// entities, so a document from the network cannot make the client read local files or fetch URLs.
//
// Node and list wrappers keep the document they belong to alive, so they stay valid after the
// document object is reloaded or destroyed. Calls that produce a node or a list always return a
// wrapper; it may hold nothing (IsNull).

#include <QString>
#include <memory>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

class CXmlNode;
class CXmlNodeList;
using CXmlNodePtr = std::unique_ptr<CXmlNode>;
using CXmlNodeListPtr = std::unique_ptr<CXmlNodeList>;

namespace xmldetail {
using DocHolder = std::shared_ptr<_xmlDoc>;
}

class CXmlNode {
public:
    CXmlNode() = default;
    CXmlNode(xmldetail::DocHolder doc, _xmlNode* node) : m_doc(std::move(doc)), m_node(node) {}

    bool IsNull() const { return m_node == nullptr; }
    // Takes the holder's node; returns the holder.
    CXmlNodePtr& Assign(CXmlNodePtr& holder);

    QString GetNodeName() const;
    CXmlNodeListPtr GetChildNodes() const;
    bool HasChildElements() const;
    // False, leaving text untouched, when the node holds child elements.
    bool GetText(QString& text) const;
    bool SetText(const QString& text);
    // The text; when empty and a default is given, the default, which is also written into the node.
    QString GetTextOrDefault(const QString* defaultText);
    // The attribute's value; an absent attribute is created with the default (empty when null).
    QString GetAttribute(const QString& name, const QString* defaultText = nullptr);
    bool SetAttribute(const QString& name, const QString& value);

    _xmlNode* raw() const { return m_node; }

private:
    xmldetail::DocHolder m_doc;
    _xmlNode* m_node = nullptr;
};

class CXmlNodeList {
public:
    CXmlNodeList() = default;
    CXmlNodeList(xmldetail::DocHolder doc, std::vector<_xmlNode*> nodes)
        : m_doc(std::move(doc)), m_nodes(std::move(nodes)), m_null(false) {}

    int GetLength() const { return int(m_nodes.size()); }
    CXmlNodePtr GetItem(int index) const;
    CXmlNodeListPtr& Assign(CXmlNodeListPtr& holder);
    CXmlNodePtr FindByName(const QString& name) const;
    bool IsNull() const { return m_null; }

private:
    xmldetail::DocHolder m_doc;
    std::vector<_xmlNode*> m_nodes;
    bool m_null = true;
};

class CXmlDocument {
public:
    CXmlDocument();
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    static bool FileExists(const QString& path);
    // 1 when the parse ran, also when the text was not well-formed: the document is then empty
    // and GetParseError says why. 0 only when no document could be made.
    int LoadXml(const QString& xml);
    // Non-zero when the file parsed; a missing file gives a new document holding only the xml
    // declaration, and 1.
    int Open(const QString& path);
    CXmlNodePtr GetRootElement();
    // The first node the XPath expression selects; a null wrapper when nothing matches or the
    // expression is not valid XPath.
    CXmlNodePtr SelectNode(const QString& xpath) const;
    QString GetParseError() const { return m_parseError; }
    QString GetPath() const { return m_path; }

private:
    int parse(const QByteArray& bytes, const char* forcedEncoding);

    xmldetail::DocHolder m_doc;
    QString m_path;
    QString m_parseError;
};
