/*
 * Keeps the parsed org.xml and the element tree built from it, and answers page requests out of
 * that tree. Load fills the document that FindUser and BuildTree read. The id table points into
 * the tree, so it is emptied before the elements are deleted and filled again after the parse.
 */
#include "directory/org_xml_data.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_message_box.h"
#include "core/text_conversions.h"

COrgXmlData::COrgXmlData() {
    m_reportLoadError = [](const QString& reason) { CQNUtility::ShowMessageBox(reason, nullptr, 0); };
}

COrgXmlData::~COrgXmlData() {
    m_usersById.clear();
    m_unit.DeleteChildren();
}

int COrgXmlData::Load() {
    return Load(CQNUtility::GetUserFilePath(QStringLiteral("org.xml")));
}

int COrgXmlData::Load(const QString& path) {
    // Non-zero is the good result of Open.
    if (m_document.Open(path) != 0) {
        m_loaded = 1;
        return 1;
    }
    if (m_reportLoadError)
        m_reportLoadError(m_document.GetParseError());
    return 0;
}

int COrgXmlData::FindUser(int32_t uid) {
    CXmlNodePtr node = m_document.SelectNode(QStringLiteral("//u[@a=%1]").arg(uid));
    m_current = std::move(node);
    if (!m_current || m_current->IsNull())
        return 1;
    // No sink: the viewer is an element of its own outside the tree, so no second record arises
    // for this user.
    m_viewer.ParseXml(*m_current, nullptr);
    return 0;
}

int COrgXmlData::BuildTree(OrgTreeSink* sink) {
    m_root = m_document.GetRootElement();
    if (sink)
        sink->OnTreeCleared();
    m_usersById.clear();
    m_unit.DeleteChildren();
    m_unit.ParseXml(*m_root, sink);
    indexUsers(m_unit);
    if (sink)
        sink->OnTreeBuilt();
    return 0;
}

void COrgXmlData::indexUsers(CElement& element) {
    // Document order, first one kept: the same answer as FindUserById on the unit.
    for (CElement* child : element.GetChildren()) {
        if (child->GetKind() == CElement::KindUser) {
            auto* user = static_cast<CElementUser*>(child);
            // A hidden entry does not occupy its id: if 7 is hidden in one department and visible
            // in a later one, the later is stored.
            if (!user->IsHidden() && !m_usersById.contains(user->GetId()))
                m_usersById.insert(user->GetId(), user);
        } else {
            indexUsers(*child);
        }
    }
}

QString COrgXmlData::AnswerRequest(const QString& request, const QString& argument) {
    QString out;
    if (request == QLatin1String("GET_ONLINE_TREE")) {
        // "1,2" becomes ",1,2,", so id 2 can be told from 12. This request also changes the tree,
        // since it sets the users' online flags.
        m_unit.WriteListedXml(QLatin1Char(',') + argument + QLatin1Char(','), out);
    } else if (request == QLatin1String("GET_ORG_TREE")) {
        if (CElement* department = m_unit.FindDepartmentById(StringToInt(argument)))
            department->WriteChildrenXml(out);
    } else if (request == QLatin1String("GET_USER")) {
        if (CElementUser* user = m_unit.FindUserById(StringToInt(argument)))
            out = user->WriteXml();
    }
    return out;
}
