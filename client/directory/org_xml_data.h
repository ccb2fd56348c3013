#pragma once

// The one organisation tree of the client: org.xml from the data folder, the tree built from it,
// the signed-in user's own element (the viewer of the visibility rules) and whether the
// organisation is loaded. It also answers the OA pages' organisation requests.

#include "core/xml_document.h"
#include "directory/element.h"

#include <QHash>
#include <QString>
#include <functional>

class COrgXmlData {
public:
    COrgXmlData();
    ~COrgXmlData();
    COrgXmlData(const COrgXmlData&) = delete;
    COrgXmlData& operator=(const COrgXmlData&) = delete;

    // Opens "org.xml" of the data folder. 1 and loaded when it parsed (a missing file counts as
    // an empty organisation); else the parser's reason is reported and loaded stays 0, so the
    // next sign-in report tries again.
    int Load();
    int Load(const QString& path);
    // Parses the first u element with the id into the viewer: 0 when found, 1 when none was
    // (the viewer then keeps what it had).
    int FindUser(int32_t uid);
    // Rebuilds the tree from the document, handing every unit, department and user to `sink`.
    int BuildTree(OrgTreeSink* sink);

    // The answer to a page's "ORG" request; an unknown request or an id not found gives "".
    QString AnswerRequest(const QString& request, const QString& argument);

    CElementUnit& GetUnit() { return m_unit; }
    const CElementUser& GetViewer() const { return m_viewer; }
    // FindUserById on the unit, from a table made with the tree (the search result list looks up
    // every result line).
    CElementUser* UserById(int32_t uid) const { return m_usersById.value(uid, nullptr); }
    int IsLoaded() const { return m_loaded; }
    // The zipped download clears it when a new archive arrives.
    void SetLoaded(int loaded) { m_loaded = loaded; }

    // How a load failure is shown; by default the program's message box, without an owner (the
    // application's tree puts it over the main window).
    std::function<void(const QString& reason)> m_reportLoadError;

private:
    void indexUsers(CElement& element);

    CXmlDocument m_document;
    CXmlNodePtr m_current;
    CXmlNodePtr m_root;
    CElementUnit m_unit;
    CElementUser m_viewer;
    int m_loaded = 0;
    QHash<int32_t, CElementUser*> m_usersById;
};
