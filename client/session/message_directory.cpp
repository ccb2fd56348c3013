// The session window's directory: the unit information, the department, user, online-user and
// group pages on the session socket, the paging thread's hand-over, and the presence notices.

#include "session/message.h"

#include "chat/chat.h"
#include "core/app_messages.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/log_file.h"
#include "core/main_window_link.h"
#include "core/qn_sqlite.h"
#include "core/record_arrays.h"
#include "core/settings_store.h"
#include "core/user_database.h"
#include "directory/client_switch_thread.h"
#include "directory/directory_model.h"
#include "directory/directory_pages.h"
#include "protocol/pack_apply_list.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_types.h"
#include "protocol/pack_unit_reply.h"

#include <optional>

void CMessage::SendListRequest(int16_t type, uint32_t value, uint32_t start) {
    CPackApplyList request;
    request.SetType(static_cast<uint16_t>(type));
    request.SetValue(value);
    request.SetStart(start);
    const QByteArray bytes = request.Serialize();
    // An online-user page that came twice (a late reply crossing a resend) asks for what is
    // already asked for; sending it again would double every page that follows.
    if (bytes == m_lastRequest && m_timers.IsActive(kTimerLastRequest))
        return;
    SendAndStoreLastRequest(bytes);
    m_timers.SetTimer(kTimerLastRequest, m_lastRequestInterval);
}

void CMessage::OnUnitInfo(const uint8_t* data, uint32_t length) {
    CPackUnitReply reply;
    // Read before the resend timer stops: a reply that does not read leaves the last request to
    // be sent again, which brings the unit information again.
    if (!reply.Read(data, length))
        return;
    m_timers.KillTimer(kTimerLastRequest);

    CDepartmentRecordArray& departments = m_directory.GetDepartments();
    departments.SetUnitName(reply.GetUnitName());
    m_directory.SetUnitId(static_cast<int>(reply.GetValue()));
    MainWindowLink* mainWindow = m_host.GetMainWindow();
    if (mainWindow)
        mainWindow->SetLoggingIn((reply.GetFlags() & 1) != 0 ? 1 : 0);

    // The client data comes first: the download below ends this handler early, and the server's
    // file-size limit must hold on that path as well.
    CClientInfo& info = m_services.user;
    info.SetLogoPath(reply.GetLogoPath());
    info.SetTitle(reply.GetTitle());
    info.SetLimit(static_cast<int32_t>(reply.GetSizeLimit()));

    CppSQLite3DB& db = m_services.database.Get();
    QString storedTime;
    int userCount = 0;
    int userMax = 0;
    CQNSQLite::LoadUnit(storedTime, userCount, userMax, &db);
    const QString& serverTime = reply.GetOrgUpdateTime();
    const bool changed = storedTime.isEmpty() || storedTime != serverTime;
    const auto uid = static_cast<uint32_t>(info.GetUid());

    m_orgDownloading = false;
    if (changed) {
        if (mainWindow)
            mainWindow->UpdateOrg();
        if (m_settings.Live().m_asyncUserList != 0) {
            m_directory.GetDepartments2().SetUpdateTime(serverTime);
            m_directory.GetDepartments2().SetUnitName(reply.GetUnitName());
            if (CClientSwitchThread* thread = m_host.GetSwitchThread()) {
                auto request = std::make_unique<SwitchStartRequest>();
                request->uid = static_cast<int32_t>(uid);
                request->updateTime = serverTime;
                request->unitName = reply.GetUnitName();
                request->generation = ++m_pagingGeneration;
                // A thread started after the login began has not been told where the server is;
                // messages arrive in order, so the address is there before the start.
                platform::postMessage(thread, WM_SERVER_ADDRESS, 0, 0, platform::makePayload(m_server));
                platform::postMessage(thread, WM_THREAD_START, 0, 0, std::move(request));
            }
        } else {
            m_directory.GetDepartments().DeleteAll();
            m_directory.GetUsers().DeleteAll();
            m_directory.GetGroups().DeleteAll();
            departments.SetUpdateTime(serverTime);
            m_orgDownloading = true;
            SendListRequest(PT_GET_DEPARTMENTS, uid, 0);
            return;
        }
    }
    SendListRequest(PT_GET_ONLINE_USERS, uid, 0);
    m_directory.RebuildOrgArrays(db, info.GetUid());
}

void CMessage::OnDepartmentList(const uint8_t* data, uint32_t length) {
    TakeDirectoryReply(PT_DEPARTMENT_LIST, data, length);
}

void CMessage::OnDepartmentsDone() {
    TakeDirectoryReply(PT_DEPARTMENTS_DONE, nullptr, 0);
}

void CMessage::OnUserList(const uint8_t* data, uint32_t length) {
    TakeDirectoryReply(PT_USER_LIST, data, length);
}

void CMessage::TakeDirectoryReply(int16_t type, const uint8_t* data, uint32_t length) {
    DirectoryArrays arrays;
    arrays.departments = &m_directory.GetDepartments();
    arrays.users = &m_directory.GetUsers();
    arrays.groups = &m_directory.GetGroups();
    arrays.takeOnlineState = true;
    // The last request is the one waiting for its answer: a reply to an earlier one (a late
    // reply crossing a resend) is dropped. A page that does not read leaves the resend timer
    // running, so the same page is asked for again.
    const PageStep step = ReadDirectoryReply(type, data, length, PageRequest::FromBytes(m_lastRequest), arrays);
    switch (step.action) {
    case PageStep::Action::Request:
        SendListRequest(step.requestType, static_cast<uint32_t>(m_services.user.GetUid()), step.start);
        break;
    case PageStep::Action::UsersDone:
        FinishUserPages();
        break;
    case PageStep::Action::GroupsDone:
        FinishGroupPages();
        break;
    case PageStep::Action::Nothing:
        break;
    }
}

void CMessage::SaveDirectory() {
    CppSQLite3DB& db = m_services.database.Get();
    const CDepartmentRecordArray& departments = m_directory.GetDepartments();
    // The update time is stored only with a complete directory: otherwise the next login would
    // take a half-saved one as current and never download it again.
    if (CQNSQLite::SaveOrganisation(departments, m_directory.GetUsers(), &db))
        CQNSQLite::SaveUnit(departments.GetUnitName(), departments.GetUpdateTime(), 0, 0, &db);
    else
        m_services.log.Write(QStringLiteral("The directory could not be saved; it is downloaded again next time"), 3);
}

void CMessage::OnUsersDone() {
    TakeDirectoryReply(PT_USERS_DONE, nullptr, 0);
}

void CMessage::FinishUserPages() {
    m_orgDownloading = false;
    SaveDirectory();
    platform::postMessage(m_host.GetMainDlgMember2(), WM_SESSION_ORG_READY);
    PostToMainWindow(NOTIFY_STATE_CHANGED, 0);
    SendListRequest(PT_GROUP_LIST, static_cast<uint32_t>(m_services.user.GetUid()), 0);
    m_timers.SetTimer(kTimerKeepAlive, m_keepAliveInterval);
}

void CMessage::OnOnlineUsers(const uint8_t* data, uint32_t length) {
    // Pages answering the login's request while the directory downloads here would take over the
    // last request from the download, and their end would save the half-downloaded directory.
    if (m_orgDownloading)
        return;
    CPackActiveUserList page;
    if (!page.Read(data, length))
        return;
    if (page.GetCount() == 0) {
        OnOnlineUsersDone();
        return;
    }
    CUserRecordArray& users = m_directory.GetUsers();
    for (uint32_t uid : page.GetUids()) {
        if (CUserRecord* record = users.FindByUid(static_cast<int32_t>(uid)))
            record->SetOnlineState(1);
    }
    SendListRequest(PT_GET_ONLINE_USERS, 1, page.GetCursor() + 1);
}

void CMessage::OnOnlineUsersDone() {
    if (m_orgDownloading)
        return;
    FinishUserPages();
}

void CMessage::OnGroupList(const uint8_t* data, uint32_t length) {
    TakeDirectoryReply(PT_GROUP_LIST, data, length);
}

void CMessage::OnGroupsDone() {
    TakeDirectoryReply(PT_GROUPS_DONE, nullptr, 0);
}

void CMessage::FinishGroupPages() {
    m_timers.KillTimer(kTimerLastRequest);
    // Users and groups are known now: what the last run kept and the person did not see is offered.
    RestoreKeptNotices();
    platform::postMessage(m_host.GetMainDlgMember2(), WM_SESSION_SAVE_GROUPS);
    ++m_statistics.KeepAlivesSent;
    CPackState status;
    status.SetType(PT_STATUS);
    status.SetUid(static_cast<uint32_t>(m_services.user.GetUid()));
    status.SetState(0);
    // Kept as the last request but not resent: no timer.
    SendAndStoreLastRequest(status.Serialize());
}

void CMessage::ClearGroups() {
    m_directory.GetGroups().DeleteAll();
}

void CMessage::OnOrgReady() {
    m_directory.MergeOnlineUsers();
}

void CMessage::OnSaveGroups() {
    CQNSQLite::SaveGroups(m_directory.GetGroups(), &m_services.database.Get());
}

void CMessage::OnPagingDone(platform::Message& message) {
    std::unique_ptr<PagedOrganisation> result = message.takeObject<PagedOrganisation>();
    if (!result)
        return;
    // A download of another user, or one a later request replaced, is not this directory.
    if (result->generation != m_pagingGeneration || result->uid != m_services.user.GetUid()) {
        m_services.log.Write(QStringLiteral("Dropped an outdated organisation download"), 4);
        return;
    }
    CDepartmentRecordArray& departments = m_directory.GetDepartments2();
    CUserRecordArray& users = m_directory.GetUsers3();
    departments.DeleteAll();
    users.DeleteAll();
    for (CDepartmentRecord* d : result->departments.Records())
        departments.Add(d);
    for (CUserRecord* u : result->users.Records())
        users.Add(u);
    result->departments.RemoveAll();
    result->users.RemoveAll();
    departments.SetUpdateTime(result->departments.GetUpdateTime());
    departments.SetUnitName(result->departments.GetUnitName());

    CppSQLite3DB& db = m_services.database.Get();
    if (CQNSQLite::SaveOrganisation(departments, users, &db))
        CQNSQLite::SaveUnit(departments.GetUnitName(), departments.GetUpdateTime(), 0, 0, &db);
    else
        m_services.log.Write(QStringLiteral("The downloaded directory could not be saved"), 3);
    // Shown at once rather than at the next login; from now on the live arrays are the new
    // directory, so a later save of them cannot bring the old one back.
    m_directory.ApplyPagedOrganisation();
    PostToMainWindow(NOTIFY_STATE_CHANGED, 0);
}

void CMessage::OnUserState(const uint8_t* data, uint32_t length) {
    CPackState state;
    if (!state.Read(data, length))
        return;
    platform::postMessage(m_host.GetMainDlgMember2(), WM_SESSION_USER_STATE, state.GetUid(),
                          static_cast<intptr_t>(static_cast<int32_t>(state.GetState())));
}

void CMessage::OnUserStateChanged(uint32_t uid, int32_t state) {
    // The server counts us signed out (it let the session go while this process was stopped, say):
    // a session it does not know reaches nobody and is reached by nobody, whatever the keep-alives
    // get. While a login is under way its answer says more.
    if (state == 0 && m_loginAccepted && static_cast<int32_t>(uid) == m_services.user.GetUid()) {
        m_services.log.Write(QStringLiteral("The messaging server reported this user offline; signing in again"), 2);
        StartLogin();
        return;
    }
    CUserRecord* record = m_directory.GetUsers().FindByUid(static_cast<int32_t>(uid));
    if (!record || record->GetOnlineState() == state)
        return;
    record->SetOnlineState(state);
    // The card reads the state again a few times a second at most, however often a peer comes and goes.
    if (FindChat(static_cast<int>(uid)))
        TellKey(kPresenceKeys | uid);
}

namespace {

enum class ProfileField { Sign, Avatar };

// Sets the field of the user's record from the notice: the uid, or nothing when the notice does
// not read, the uid has no record or the field holds that value already (a peer that sends the
// same notice on and on costs nothing more).
std::optional<int32_t> UpdateProfile(DirectoryModel& directory, const uint8_t* data, uint32_t length,
                                     ProfileField field) {
    CPackSign notice;
    if (!notice.Read(data, length))
        return std::nullopt;
    const auto uid = static_cast<int32_t>(notice.GetUid());
    CUserRecord* record = directory.GetUsers().FindByUid(uid);
    if (!record)
        return std::nullopt;
    if (field == ProfileField::Sign) {
        if (record->GetStatusText() == notice.GetSign())
            return std::nullopt;
        record->SetStatusText(notice.GetSign());
    } else {
        if (record->GetAvatar() == notice.GetSign())
            return std::nullopt;
        record->SetAvatar(notice.GetSign());
    }
    return uid;
}

} // namespace

void CMessage::SaveProfile(int32_t uid) {
    // The row follows the record a few times a second at most: each write is a transaction.
    TellKey(kProfileKeys | static_cast<uint32_t>(uid));
}

void CMessage::WriteProfile(int32_t uid) {
    const CUserRecord* record = m_directory.GetUsers().FindByUid(uid);
    if (!record)
        return;
    CQNSQLite::UpdateUser(uid, record->GetName(), record->GetDeptId(), record->IsSexZero() ? 0 : 1, record->GetTState(),
                          record->GetStatusText(), record->GetAvatar(), &m_services.database.Get());
}

void CMessage::OnSign(const uint8_t* data, uint32_t length) {
    const std::optional<int32_t> uid = UpdateProfile(m_directory, data, length, ProfileField::Sign);
    if (!uid)
        return;
    SaveProfile(*uid);
    if (*uid == m_services.user.GetUid()) {
        PostToMainWindow(NOTIFY_STATE_CHANGED, 0);
        return;
    }
    // An open chat with that user shows the new signature now, not at its next opening.
    CChat* chat = FindChat(*uid);
    const CUserRecord* record = m_directory.GetUsers().FindByUid(*uid);
    if (chat && record)
        chat->ShowPeerSignature(record->GetStatusText());
}

void CMessage::OnAvatarChanged(const uint8_t* data, uint32_t length) {
    const std::optional<int32_t> uid = UpdateProfile(m_directory, data, length, ProfileField::Avatar);
    if (!uid)
        return;
    SaveProfile(*uid);
    if (*uid == m_services.user.GetUid())
        PostToMainWindow(NOTIFY_STATE_CHANGED, *uid);
}
