#pragma once

// The organisation tree parsed from org.xml: one unit with departments and users below it. The
// tree is the source of the users' contact fields, of the visibility rules that decide whom the
// signed-in user may find, and of the XML fragments the OA pages ask the client for.

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>

class CXmlNode;
class CDepartmentRecordArray;
class CElementUnit;
class CElementDepartment;
class CElementUser;

// Receives the unit, every department and every user while a tree is parsed, to keep the flat
// records in step with it. OnTreeCleared comes before the tree's elements are deleted, so that
// nobody keeps pointers into a tree that is gone; OnTreeBuilt when the parse is over.
class OrgTreeSink {
public:
    virtual ~OrgTreeSink() = default;
    virtual void SetUnitInfo(const CElementUnit& unit) = 0;
    virtual void AddDepartmentRecord(const CElementDepartment* department) = 0;
    virtual void AddUserRecord(CElementUser* user) = 0;
    virtual void OnTreeCleared() {}
    virtual void OnTreeBuilt() {}
};

class CElement {
public:
    enum Kind { KindUnit = 1, KindDepartment = 2, KindUser = 3 };

    virtual ~CElement();
    CElement(const CElement&) = delete;
    CElement& operator=(const CElement&) = delete;

    virtual void ParseXml(CXmlNode& node, OrgTreeSink* sink);
    // Deletes the whole sub-tree below this element.
    void DeleteChildren();
    // The first user with the id in document order; hidden users are never found.
    virtual CElementUser* FindUserById(int32_t id);
    // Writes the part of the tree that holds users of the comma-enclosed id list (",1,2,") and
    // sets every user's online flag by the list. 1 when something of this element was written.
    virtual int WriteListedXml(const QString& list, QString& out);
    // One level of the tree: a header, each child's own element, "</org>".
    virtual int WriteChildrenXml(QString& out);
    virtual QString WriteXml() const;
    virtual CElement* FindDepartmentById(int32_t id);
    // A department puts its name in front of `path` ("name/path"); with a non-zero flag the
    // walk goes on up to the top department. A user passes the call to its department.
    virtual void GetDepartmentPath(QString& path, int flag) const;

    int32_t GetKind() const { return m_kind; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    CElement* GetParent() const { return m_parent; }
    const QList<CElement*>& GetChildren() const { return m_children; }

    // & < > ' " as entities, so that any text stays one attribute value.
    static QString EscapeXml(const QString& text);

protected:
    explicit CElement(int32_t kind) : m_kind(kind) {}
    // Builds the d and u children of an org or d node, handing each to the sink.
    void ParseChildren(CXmlNode& node, OrgTreeSink* sink);

private:
    int32_t m_kind;
    CElement* m_parent = nullptr;
    QList<CElement*> m_children;
    int32_t m_id = 0;
};

class CElementUnit : public CElement {
public:
    CElementUnit() : CElement(KindUnit) {}

    void ParseXml(CXmlNode& node, OrgTreeSink* sink) override;
    int WriteListedXml(const QString& list, QString& out) override;
    int WriteChildrenXml(QString& out) override;
    CElement* FindDepartmentById(int32_t id) override;

    const QString& GetName() const { return m_name; }

private:
    QString m_name;
};

class CElementDepartment : public CElement {
public:
    CElementDepartment() : CElement(KindDepartment) {}

    void ParseXml(CXmlNode& node, OrgTreeSink* sink) override;
    int WriteListedXml(const QString& list, QString& out) override;
    int WriteChildrenXml(QString& out) override;
    QString WriteXml() const override;
    CElement* FindDepartmentById(int32_t id) override;
    void GetDepartmentPath(QString& path, int flag) const override;

    const QString& GetName() const { return m_name; }
    int32_t GetScopeFlag() const { return m_scope; }

private:
    QString openTag() const;

    QString m_name;
    int32_t m_scope = 0;
};

// The contact fields a user card brings, as its "u" node's attributes give them.
struct UserCardFields {
    int32_t uid = 0;
    QString name, workPhone, mobile, email, qq, n, i1, i2, card, title;
};

class CElementUser : public CElement {
public:
    CElementUser() : CElement(KindUser) {}

    void ParseXml(CXmlNode& node, OrgTreeSink* sink) override;
    CElementUser* FindUserById(int32_t id) override;
    int WriteListedXml(const QString& list, QString& out) override;
    QString WriteXml() const override;
    void GetDepartmentPath(QString& path, int flag) const override;

    // May `viewer` see this user at all (the g, g1 and g2 lists)?
    bool IsVisibleTo(const CElementUser& viewer) const;
    // Does this user lie within what `viewer` may see (m5 with sub-departments, m6, m7, m8)?
    bool IsWithinScope(const CElementUser& viewer, const CDepartmentRecordArray& departments) const;

    const QString& GetName() const { return m_name; }
    // 1 when d began with "0" (the second icon of each pair), else 0.
    int32_t GetSex() const { return m_sex == 0 ? 1 : 0; }
    int32_t GetSexFlag() const { return m_sex; }
    int32_t GetTState() const { return m_tState; }
    int32_t GetLevel() const { return m_level; }
    bool IsHidden() const { return m_hidden != 0; }
    int32_t GetOnline() const { return m_online; }
    void SetOnline(int32_t online) { m_online = online; }
    const QString& GetExtraText() const { return m_card; }
    const QString& GetStatusText() const { return m_statusText; }
    const QString& GetAvatar() const { return m_avatar; }
    const QString& GetHKey() const { return m_h; }
    const QString& GetIKey() const { return m_i; }
    const QString& GetWorkPhone() const { return m_workPhone; }
    const QString& GetMobile() const { return m_mobile; }
    const QString& GetEmail() const { return m_email; }
    const QString& GetQQ() const { return m_qq; }
    const QString& GetNText() const { return m_n; }
    const QString& GetTitle() const { return m_title; }
    // Overwrites the fields a user card carries (the id stays).
    void ApplyCard(const UserCardFields& card);

private:
    friend class ViewerScope;

    QString m_name;
    QString m_g;
    int32_t m_level = 0;
    int32_t m_tState = 0;
    int32_t m_f = 0;
    int32_t m_sex = 0;
    int32_t m_online = 0;
    QString m_avatar;
    QString m_statusText;
    QString m_h;
    QString m_i;
    QString m_workPhone;
    QString m_mobile;
    QString m_email;
    QString m_qq;
    QString m_n;
    QString m_i1;
    QString m_i2;
    int32_t m_hidden = 0;
    QString m_card;
    QString m_c1;
    QString m_g1;
    QString m_g2;
    QString m_m5;
    QString m_m6;
    QString m_m7;
    QString m_m8;
    QString m_title;
};

// The scope rules of one viewer, worked out once: the m5 departments with everything below them
// are looked up for every user of the organisation, which is too slow to redo per user.
class ViewerScope {
public:
    ViewerScope(const CElementUser& viewer, const CDepartmentRecordArray& departments);
    bool Admits(const CElementUser& user) const;

private:
    const CElementUser& m_viewer;
    bool m_hasDepartments = false;
    QSet<QString> m_departmentIds;
};
