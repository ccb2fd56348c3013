/*
 * Derives display values for user records, saves and loads user and department records, and turns
 * a group's member text into ids. Each pair of Serialize overloads must keep the same field order,
 * since nothing in the stream names a field.
 */
#include "core/cust_record.h"

#include "platform/archive.h"

void CUserRecord::ClearAvatar() {
    m_avatarPath.clear();
    m_avatarImage.reset();
}

QString CUserRecord::GetTipText() const {
    return QString::fromUtf8("用户：") + m_name + QString::fromUtf8("\n留言：") + m_statusText;
}

// The base is 4 when m_onlineState is 0, whatever m_tState holds; otherwise 6, 8 or 0. The icon
// for IsSexZero() follows its base, so m_tState 2 gives 8 or 9.
int CUserRecord::GetIconIndex() const {
    int icon = 4;
    if (m_onlineState != 0)
        icon = m_tState == 1 ? 6 : m_tState == 2 ? 8 : 0;
    return IsSexZero() ? icon + 1 : icon;
}

void CUserRecord::Serialize(platform::ArchiveWriter& ar) {
    ar.text(m_name);
    ar.i32(m_uid);
    ar.i32(m_sex);
    ar.i32(m_deptId);
}

bool CUserRecord::Serialize(platform::ArchiveReader& ar) {
    // Stops at the first field that cannot be read; earlier fields are already overwritten then,
    // so a record that returned false is only partly loaded.
    return ar.text(m_name) && ar.i32(m_uid) && ar.i32(m_sex) && ar.i32(m_deptId);
}

void CDepartmentRecord::Serialize(platform::ArchiveWriter& ar) {
    ar.text(m_name);
    ar.i32(m_id);
    ar.i32(m_parentId);
}

bool CDepartmentRecord::Serialize(platform::ArchiveReader& ar) {
    return ar.text(m_name) && ar.i32(m_id) && ar.i32(m_parentId);
}

void CGroupRecord::SetMemberText(const QString& text) {
    m_memberText = text;
    m_members.clear();
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool digitsOnly = true;
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                digitsOnly = false;
                break;
            }
        }
        // The check is needed because toULongLong alone would also accept a plus sign or
        // surrounding spaces. "12,abc,,4294967296,7" yields 12 and 7.
        if (!digitsOnly)
            continue;
        // A number that does not fit in 32 bits is no user id: skipped rather than wrapped.
        bool ok = false;
        const qulonglong uid = piece.toULongLong(&ok);
        if (ok && uid <= 0xFFFFFFFFull)
            m_members.append(static_cast<uint32_t>(uid));
    }
}
