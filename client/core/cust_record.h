#pragma once

// Flat directory records: what the paged download fills, the database stores and reloads, the
// presence packets update and the windows look up by id.

#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

class QTreeWidgetItem;
namespace platform {
class ArchiveReader;
class ArchiveWriter;
} // namespace platform

class CCustRecord {
public:
    enum Kind { KindDepartment = 1, KindUser = 2, KindGroup = 3 };

    virtual ~CCustRecord() = default;
    // Archive form: storing writes, loading reads the same fields (false when the bytes end).
    virtual void Serialize(platform::ArchiveWriter&) {}
    virtual bool Serialize(platform::ArchiveReader&) { return true; }
    virtual QString GetTipText() const { return QString(); }

    int32_t GetKind() const { return m_kind; }
    // The message tool's tree item for this record (not owned); a department's item is the parent
    // of its users' items.
    QTreeWidgetItem* GetToolItem() const { return m_toolItem; }
    void SetToolItem(QTreeWidgetItem* item) { m_toolItem = item; }
    QTreeWidgetItem* GetSecondItem() const { return m_secondItem; }
    void SetSecondItem(QTreeWidgetItem* item) { m_secondItem = item; }
    int32_t GetPosition() const { return m_position; }
    void SetPosition(int32_t position) { m_position = position; }

protected:
    explicit CCustRecord(int32_t kind) : m_kind(kind) {}

private:
    int32_t m_kind;
    QTreeWidgetItem* m_toolItem = nullptr;
    QTreeWidgetItem* m_secondItem = nullptr;
    int32_t m_position = 0;
};

class CUserRecord : public CCustRecord {
public:
    CUserRecord() : CCustRecord(KindUser) {}

    // 0 once the user asked from a conversation not to be reminded of this peer again.
    int32_t m_remind = 1;

    const QString& GetName() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }
    int32_t GetUid() const { return m_uid; }
    void SetUid(int32_t uid) { m_uid = uid; }
    int32_t GetDeptId() const { return m_deptId; }
    void SetDeptId(int32_t id) { m_deptId = id; }
    bool IsSexZero() const { return m_sex == 0; }
    int32_t GetSex() const { return m_sex; }
    void SetSex(int32_t sex) { m_sex = sex; }
    int32_t GetOnlineState() const { return m_onlineState; }
    void SetOnlineState(int32_t state) { m_onlineState = state; }
    int32_t GetTState() const { return m_tState; }
    void SetTState(int32_t tState) { m_tState = tState; }
    const QString& GetStatusText() const { return m_statusText; }
    void SetStatusText(const QString& text) { m_statusText = text; }
    const QString& GetAvatar() const { return m_avatar; }
    void SetAvatar(const QString& avatar) { m_avatar = avatar; }
    const QString& GetAvatarPath() const { return m_avatarPath; }
    void SetAvatarPath(const QString& path) { m_avatarPath = path; }
    QImage* GetAvatarImage() const { return m_avatarImage.get(); }
    void SetAvatarImage(std::unique_ptr<QImage> image) { m_avatarImage = std::move(image); }
    void ClearAvatar();

    // "用户：<name>\n留言：<status text>"
    QString GetTipText() const override;
    // Icon of the user in a presence tree: 6 (T_STATE 1), 8 (T_STATE 2) or 0 when online, 4 when
    // offline; one more when sex is 0.
    int GetIconIndex() const;

    // Archive form: name, uid, sex, department id.
    void Serialize(platform::ArchiveWriter& ar) override;
    bool Serialize(platform::ArchiveReader& ar) override;

private:
    QString m_name;
    QString m_avatar;
    int32_t m_uid = 0;
    int32_t m_deptId = 0;
    int32_t m_sex = 0;
    int32_t m_onlineState = 0;
    QString m_statusText;
    int32_t m_tState = 0;
    QString m_avatarPath;
    std::unique_ptr<QImage> m_avatarImage;
};

class CDepartmentRecord : public CCustRecord {
public:
    CDepartmentRecord() : CCustRecord(KindDepartment) {}

    const QString& GetName() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    int32_t GetParentId() const { return m_parentId; }
    void SetParentId(int32_t id) { m_parentId = id; }

    QString GetTipText() const override { return m_name; }
    // Archive form: name, id, parent id.
    void Serialize(platform::ArchiveWriter& ar) override;
    bool Serialize(platform::ArchiveReader& ar) override;

private:
    QString m_name;
    int32_t m_id = 0;
    int32_t m_parentId = 0;
};

class CGroupRecord : public CCustRecord {
public:
    // Alert modes (STATE of the group table).
    enum { AlertAnnounce = 0, AlertSilent = 1 };

    CGroupRecord() : CCustRecord(KindGroup) {}

    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    const QString& GetName() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }
    const QString& GetMemberText() const { return m_memberText; }
    // Keeps the text and rebuilds the member list from its pieces that are plain decimal numbers.
    void SetMemberText(const QString& text);
    const QList<uint32_t>& GetMembers() const { return m_members; }
    int32_t GetAlertMode() const { return m_alertMode; }
    void SetAlertMode(int32_t mode) { m_alertMode = mode; }

private:
    int32_t m_id = 0;
    QString m_name;
    QString m_memberText;
    QList<uint32_t> m_members;
    int32_t m_alertMode = AlertAnnounce;
};
