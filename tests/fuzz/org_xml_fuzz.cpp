// Feeds any bytes to the directory's XML readers: org.xml as the client loads it from its file
// (the "gbk" declaration read as GB18030), the tree and everything built from it (the viewer,
// the flat records, the visibility rules, the OA pages' answers, the search and its result
// list), and the same bytes as an XML answer of the OA server (user card, weather).

#include "core/record_arrays.h"
#include "core/xml_document.h"
#include "directory/directory_search.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"
#include "mainwnd/periodic_jobs.h"

#include "fuzz_input_file.h"

#include <cstdint>

namespace {

// The flat records as the application keeps them beside the tree.
class RecordSink : public OrgTreeSink {
public:
    ~RecordSink() override { departments.DeleteAll(); }
    void SetUnitInfo(const CElementUnit& unit) override { departments.SetUnitName(unit.GetName()); }
    void AddDepartmentRecord(const CElementDepartment* department) override {
        auto* record = new CDepartmentRecord;
        record->SetName(department->GetName());
        record->SetId(department->GetId());
        record->SetParentId(department->GetParent() ? department->GetParent()->GetId() : 0);
        departments.Add(record);
    }
    void AddUserRecord(CElementUser* user) override { users.append(user); }
    void OnTreeCleared() override {
        departments.DeleteAll();
        users.clear();
    }

    CDepartmentRecordArray departments;
    QList<CElementUser*> users;
};

void walk(CElement& element, const std::function<void(CElement&)>& visit) {
    for (CElement* child : element.GetChildren()) {
        visit(*child);
        walk(*child, visit);
    }
}

void useTree(COrgXmlData& org, RecordSink& sink) {
    const CElementUser& viewer = org.GetViewer();
    const ViewerScope scope(viewer, sink.departments);
    DirectorySearch search;
    QStringList ids;
    for (CElementUser* user : std::as_const(sink.users)) {
        QString path;
        user->GetDepartmentPath(path, 1);
        (void)user->IsWithinScope(viewer, sink.departments);
        if (!user->IsVisibleTo(viewer) || !scope.Admits(*user))
            continue;
        search.AddEntry(user->GetName(), QString(), user->GetWorkPhone(), user->GetMobile(), user->GetQQ(),
                        user->GetEmail(), user->GetId());
        if (ids.size() < 8)
            ids << QString::number(user->GetId());
    }
    (void)org.AnswerRequest(QStringLiteral("GET_ONLINE_TREE"), ids.join(QLatin1Char(',')));
    (void)org.AnswerRequest(QStringLiteral("GET_ORG_TREE"), QString::number(org.GetUnit().GetId()));
    int departments = 0;
    walk(org.GetUnit(), [&](CElement& e) {
        if (e.GetKind() == CElement::KindDepartment && departments++ < 8)
            (void)org.AnswerRequest(QStringLiteral("GET_ORG_TREE"), QString::number(e.GetId()));
    });
    for (const QString& id : ids)
        (void)org.AnswerRequest(QStringLiteral("GET_USER"), id);
    const auto findUser = [&org](int32_t uid) -> const CElementUser* { return org.UserById(uid); };
    for (const char* text : {"1", "13", "Z", "张", "@", ".COM"}) {
        if (search.Search(QString::fromUtf8(text)) == 1) {
            search.SortResults();
            (void)search.BuildResultHtml(findUser);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzInputFile(QStringLiteral("org.xml"), data, size, 200000);
    if (path.isEmpty())
        return 0;
    COrgXmlData org;
    org.m_reportLoadError = [](const QString&) {};
    org.Load(path);
    org.FindUser(1);
    RecordSink sink;
    org.BuildTree(&sink);
    // The viewer may be any user of the file: the first one found makes the rules bite.
    if (!sink.users.isEmpty())
        org.FindUser(sink.users.first()->GetId());
    useTree(org, sink);

    // The same bytes as an answer text of the OA server, already decoded.
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CXmlDocument card;
    card.LoadXml(answer);
    CXmlNodePtr root = card.GetRootElement();
    CXmlNodeListPtr children = root->GetChildNodes();
    for (int i = 0; i < children->GetLength() && i < 64; ++i) {
        CXmlNodePtr node = children->GetItem(i);
        QString text;
        node->GetText(text);
        (void)node->GetAttribute(QStringLiteral("a"));
        (void)node->GetNodeName();
    }
    (void)card.SelectNode(QStringLiteral("//u[@a=1]"));
    QString city;
    WeatherRecords records;
    CPeriodicJobs::ParseWeatherReply(answer, city, records);
    return 0;
}
