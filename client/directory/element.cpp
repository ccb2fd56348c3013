/*
 * Builds the organisation tree from XML, writes parts of it back as XML and answers who may see
 * whom. Parsing runs depth first: each element reads its own attributes, then its children, and an
 * optional sink is told of every department and user on the way. Each element owns its children,
 * so deleting one ends every pointer into the branch below it. Searches, paths and listings walk
 * the same tree through virtual methods whose base versions mostly do nothing. The visibility
 * rules compare a user's comma lists with the viewer's attributes, with ViewerScope holding the
 * viewer's departments ready for many users.
 */
#include "directory/element.h"

#include "core/markup_escape.h"
#include "core/record_arrays.h"
#include "core/text_conversions.h"
#include "core/xml_document.h"

#include <libxml/tree.h>

namespace {

// Reads an attribute without adding it to the document when it is missing (the document is
// parsed again by the next build and must stay as it came).
QString attribute(const CXmlNode& node, const char* name, bool* present = nullptr) {
    _xmlNode* raw = node.raw();
    if (present)
        *present = false;
    if (!raw || raw->type != XML_ELEMENT_NODE)
        return QString();
    // libxml2 returns an allocated copy, which has to be released with xmlFree once it is
    // converted.
    xmlChar* value = xmlGetProp(raw, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return QString();
    if (present)
        *present = true;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

int32_t intAttribute(const CXmlNode& node, const char* name) {
    return StringToInt(attribute(node, name));
}

QStringList nonEmptyPieces(const QString& list) {
    return list.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// The text is built as a QString, so the declared encoding holds only if its bytes are later
// written as GBK.
const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"gbk\" ?>");

} // namespace

// --- CElement ---

CElement::~CElement() {
    DeleteChildren();
}

void CElement::ParseXml(CXmlNode&, OrgTreeSink*) {}

void CElement::DeleteChildren() {
    qDeleteAll(m_children);
    m_children.clear();
}

// Depth first in document order, so the first user with the id wins. CElementUser ends the
// recursion by testing itself.
CElementUser* CElement::FindUserById(int32_t id) {
    for (CElement* child : m_children)
        if (CElementUser* found = child->FindUserById(id))
            return found;
    return nullptr;
}

int CElement::WriteListedXml(const QString&, QString&) {
    return 0;
}

int CElement::WriteChildrenXml(QString&) {
    return 0;
}

QString CElement::WriteXml() const {
    return QString();
}

CElement* CElement::FindDepartmentById(int32_t) {
    return nullptr;
}

void CElement::GetDepartmentPath(QString&, int) const {}

QString CElement::EscapeXml(const QString& text) {
    return EscapeMarkup(text, MarkupEscape::Xml);
}

void CElement::ParseChildren(CXmlNode& node, OrgTreeSink* sink) {
    _xmlNode* raw = node.raw();
    if (!raw)
        return;
    // Only "d" and "u" elements are taken; any other is skipped with everything below it.
    for (_xmlNode* c = raw->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        const QByteArray name(reinterpret_cast<const char*>(c->name));
        CElement* element = nullptr;
        if (name == "d")
            element = new CElementDepartment;
        else if (name == "u")
            element = new CElementUser;
        else
            continue;
        // Set before parsing, because the sink hears of users further down while this element is
        // still being read and can follow their parents upward. The element joins its parent's
        // children only afterwards, so a search from the top does not find it yet.
        element->m_parent = this;
        CXmlNode child(nullptr, c);
        element->ParseXml(child, sink);
        m_children.append(element);
        if (!sink)
            continue;
        // An element is reported after its whole branch. A department 1 that holds user 7 and then
        // department 2 gives the order 7, 2, 1, so a sink must not expect a department before its
        // members.
        if (name == "d")
            sink->AddDepartmentRecord(static_cast<CElementDepartment*>(element));
        else
            sink->AddUserRecord(static_cast<CElementUser*>(element));
    }
}

// --- CElementUnit ---

void CElementUnit::ParseXml(CXmlNode& node, OrgTreeSink* sink) {
    const QString a = attribute(node, "a");
    SetId(a.isEmpty() ? 0 : StringToInt(a));
    m_name = attribute(node, "b");
    // The sink learns the unit before any department or user.
    if (sink)
        sink->SetUnitInfo(*this);
    ParseChildren(node, sink);
}

int CElementUnit::WriteListedXml(const QString& list, QString& out) {
    // The unit name is escaped as every other text: a raw quote or "<" would break the document.
    out = kDeclaration + QStringLiteral("<org a=\"0\" b=\"%1\">").arg(EscapeXml(m_name));
    for (CElement* child : GetChildren())
        child->WriteListedXml(list, out);
    out += QLatin1String("</org>");
    return 0;
}

int CElementUnit::WriteChildrenXml(QString& out) {
    out = kDeclaration + QStringLiteral("<org a=\"0\" b=\"%1\">").arg(EscapeXml(m_name));
    // One level only: a department's WriteXml closes its tag at once, without its children.
    for (CElement* child : GetChildren())
        out += child->WriteXml();
    out += QLatin1String("</org>");
    return 0;
}

// The unit answers to its own id first, so the result may be the unit itself and not a department.
CElement* CElementUnit::FindDepartmentById(int32_t id) {
    if (GetId() == id)
        return this;
    for (CElement* child : GetChildren())
        if (child->GetKind() == KindDepartment)
            if (CElement* found = child->FindDepartmentById(id))
                return found;
    return nullptr;
}

// --- CElementDepartment ---

void CElementDepartment::ParseXml(CXmlNode& node, OrgTreeSink* sink) {
    // All attributes are read before ParseChildren returns to the level above, which then hands
    // the finished department to the sink.
    SetId(intAttribute(node, "a"));
    m_name = attribute(node, "b");
    m_scope = StringToBool(attribute(node, "c")) ? 1 : 0;
    ParseChildren(node, sink);
}

QString CElementDepartment::openTag() const {
    // Concatenated, not formatted: a name holding "%1" must come out as it is.
    return QLatin1String("<d a=\"") + QString::number(GetId()) + QLatin1String("\" b=\"") + EscapeXml(m_name) +
           QLatin1String("\" c=\"") + QString::number(m_scope) + QLatin1String("\">");
}

int CElementDepartment::WriteListedXml(const QString& list, QString& out) {
    // The branch is built aside and added only if somebody in it is listed, so empty departments
    // vanish. With user 7 in department 2 inside department 1, a list of "7" keeps both, because
    // the return value makes each level above keep itself too.
    QString piece = openTag();
    int listed = 0;
    // Every child is visited, also after a hit: each user's online flag follows the list.
    for (CElement* child : GetChildren())
        if (child->WriteListedXml(list, piece))
            listed = 1;
    if (listed)
        out += piece + QLatin1String("</d>");
    return listed;
}

int CElementDepartment::WriteChildrenXml(QString& out) {
    // Unlike the unit's version, the root element carries no id or name.
    out = kDeclaration + QLatin1String("<org>");
    for (CElement* child : GetChildren())
        out += child->WriteXml();
    out += QLatin1String("</org>");
    return 0;
}

QString CElementDepartment::WriteXml() const {
    return openTag() + QLatin1String("</d>");
}

CElement* CElementDepartment::FindDepartmentById(int32_t id) {
    if (GetId() == id)
        return this;
    for (CElement* child : GetChildren())
        if (child->GetKind() == KindDepartment)
            if (CElement* found = child->FindDepartmentById(id))
                return found;
    return nullptr;
}

void CElementDepartment::GetDepartmentPath(QString& path, int flag) const {
    // Each level puts its name in front. For B inside A, flag 1 gives "B" and then "A/B", while
    // flag 0 stops at "B". The caller must pass an empty path, since existing text is kept as the
    // tail.
    path = path.isEmpty() ? m_name : m_name + QLatin1Char('/') + path;
    if (flag && GetParent())
        GetParent()->GetDepartmentPath(path, flag);
}

// --- CElementUser ---

void CElementUser::ParseXml(CXmlNode& node, OrgTreeSink*) {
    // The sink goes unused, as ParseChildren reports the user once this returns. Elements nested
    // in a user are not read.
    SetId(intAttribute(node, "a"));
    m_name = attribute(node, "b");
    m_g = attribute(node, "g");
    m_level = intAttribute(node, "c");
    m_tState = intAttribute(node, "e");
    m_f = intAttribute(node, "f");
    m_sex = StringToBool(attribute(node, "d")) ? 1 : 0;
    m_h = attribute(node, "h");
    m_i = attribute(node, "i");
    m_workPhone = attribute(node, "j");
    m_mobile = attribute(node, "k");
    m_email = attribute(node, "l");
    m_qq = attribute(node, "m");
    m_n = attribute(node, "n");
    m_i1 = attribute(node, "i1");
    m_i2 = attribute(node, "i2");
    // Only the exact text "1" hides a user; a missing attribute leaves it visible.
    m_hidden = attribute(node, "o") == QLatin1String("1") ? 1 : 0;
    m_card = attribute(node, "p");
    m_c1 = attribute(node, "c1");
    m_g1 = attribute(node, "g1");
    m_g2 = attribute(node, "g2");
    m_m5 = attribute(node, "m5");
    m_m6 = attribute(node, "m6");
    m_m7 = attribute(node, "m7");
    m_m8 = attribute(node, "m8");
    m_title = attribute(node, "r");
}

CElementUser* CElementUser::FindUserById(int32_t id) {
    // A hidden user is passed over as if absent, and the search goes on to the next element.
    return GetId() == id && !m_hidden ? this : nullptr;
}

int CElementUser::WriteListedXml(const QString& list, QString& out) {
    // Each call sets the online flag both ways, so the list must name everyone online: a user left
    // out of it goes offline.
    if (CommaListContains(list, QString::number(GetId()))) {
        m_online = 1;
        out += WriteXml();
        return 1;
    }
    m_online = 0;
    return 0;
}

QString CElementUser::WriteXml() const {
    // d is written as GetSex, the reverse of the parsed flag; the OA pages read it that way.
    QString out = QLatin1String("<u a=\"") + QString::number(GetId()) + QLatin1String("\" b=\"") + EscapeXml(m_name) +
                  QLatin1String("\" c=\"") + QString::number(m_level) + QLatin1String("\" d=\"") +
                  QString::number(GetSex()) + QLatin1String("\" e=\"") + QString::number(m_tState) +
                  QLatin1String("\" f=\"") + QString::number(m_f) + QLatin1Char('"');
    // Empty texts are written too, as empty attributes. The hidden flag and attributes such as p,
    // c1 and m5 are left out, so a tree parsed from this text would lack them.
    const std::pair<const char*, const QString*> texts[] = {{"g", &m_g},         {"h", &m_h},      {"i", &m_i},
                                                            {"j", &m_workPhone}, {"k", &m_mobile}, {"l", &m_email},
                                                            {"m", &m_qq},        {"n", &m_n},      {"r", &m_title}};
    for (const auto& [name, value] : texts) {
        out += QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"") + EscapeXml(*value) + QLatin1Char('"');
    }
    out += QLatin1String("/>");
    return out;
}

void CElementUser::GetDepartmentPath(QString& path, int flag) const {
    // The user's own name is not part of the path; it starts with the department that holds the
    // user.
    if (GetParent())
        GetParent()->GetDepartmentPath(path, flag);
}

bool CElementUser::IsVisibleTo(const CElementUser& viewer) const {
    // Without lists everyone sees the user. Once one is set, a single match in any of the three is
    // enough, and an empty list does not count as a match.
    if (m_g.isEmpty() && m_g1.isEmpty() && m_g2.isEmpty())
        return true;
    if (!m_g.isEmpty()) {
        if (CommaListContains(m_g, QString::number(viewer.m_level)))
            return true;
        // The viewer's further levels count like the main one: with g "3,5", a viewer of level 4
        // whose c1 is "5,9" sees the user.
        for (const QString& level : nonEmptyPieces(viewer.m_c1))
            if (CommaListContains(m_g, level))
                return true;
    }
    if (!m_g1.isEmpty() && CommaListContains(m_g1, viewer.m_h))
        return true;
    if (!m_g2.isEmpty() && CommaListContains(m_g2, viewer.m_i))
        return true;
    return false;
}

bool CElementUser::IsWithinScope(const CElementUser& viewer, const CDepartmentRecordArray& departments) const {
    // Collects the viewer's departments anew on each call. To test many users against one viewer,
    // build one ViewerScope and call Admits on it.
    return ViewerScope(viewer, departments).Admits(*this);
}

// --- ViewerScope ---

ViewerScope::ViewerScope(const CElementUser& viewer, const CDepartmentRecordArray& departments) : m_viewer(viewer) {
    if (viewer.m_m5.isEmpty())
        return;
    // Set before the pieces are read, so a list that holds only commas still counts as a limit and
    // admits nobody.
    m_hasDepartments = true;
    for (const QString& piece : nonEmptyPieces(viewer.m_m5)) {
        const int32_t id = StringToInt(piece);
        // Stored as the number written out again, so "007" becomes "7" and compares with the
        // department text of a user. If department 5 lies below 2, an m5 of "2" gives the set 2
        // and 5.
        m_departmentIds.insert(QString::number(id));
        CDepartmentRecordArray below;
        departments.GetDescendants(id, below);
        for (const CDepartmentRecord* d : below.Records())
            m_departmentIds.insert(QString::number(d->GetId()));
    }
}

// Every limit that is set must hold; an empty one limits nothing.
bool ViewerScope::Admits(const CElementUser& user) const {
    if (m_hasDepartments && !m_departmentIds.contains(user.m_i))
        return false;
    if (!m_viewer.m_m6.isEmpty() && !CommaListContains(m_viewer.m_m6, user.m_h))
        return false;
    // "0" demands a level number above the viewer's, "1" also accepts the same one, and other
    // values set no limit. For a viewer of level 3, a user of level 3 passes only under "1", and
    // one of level 2 under neither.
    if (m_viewer.m_m7 == QLatin1String("0") && !(m_viewer.m_level < user.m_level))
        return false;
    if (m_viewer.m_m7 == QLatin1String("1") && !(m_viewer.m_level <= user.m_level))
        return false;
    if (!m_viewer.m_m8.isEmpty() && !CommaListContains(m_viewer.m_m8, QString::number(user.GetId())))
        return false;
    return true;
}

void CElementUser::ApplyCard(const UserCardFields& card) {
    // Every field is overwritten, so an empty one in the card clears the old value. Id, level,
    // department, online flag and visibility lists stay as parsed.
    m_name = card.name;
    m_workPhone = card.workPhone;
    m_mobile = card.mobile;
    m_email = card.email;
    m_qq = card.qq;
    m_n = card.n;
    m_i1 = card.i1;
    m_i2 = card.i2;
    m_card = card.card;
    m_title = card.title;
}
