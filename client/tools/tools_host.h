#pragma once

// What the office tools (pop-ups, floating window, user card, notes, the history export tool)
// need of the application. The application sets itself; tests give a fake.

#include "core/host_slot.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class CClientInfo;
class CDepartmentRecordArray;
class CFloatWnd2;
class CLogFile;
class CNoteRecord;
class COrgXmlData;
class CSetupData;
class CUserRecordArray;
class CppSQLite3DB;
class MainWindowLink;
class QImage;

class ToolsHost {
public:
    virtual ~ToolsHost() = default;

    // The signed-in user, the log, the live settings and the data folder (may lack its "/").
    virtual CClientInfo& GetClientData() = 0;
    virtual CLogFile& GetLog() = 0;
    virtual CSetupData& Setup() = 0;
    virtual QString DataFolder() const = 0;
    // When the program started, as the link box shows it.
    virtual QString StartTime() const = 0;

    // The directory: the organisation tree, the live user and department arrays and the unit's id.
    virtual COrgXmlData& GetOrgData() = 0;
    virtual CUserRecordArray& GetUsers() = 0;
    virtual CDepartmentRecordArray& GetDepartments() = 0;
    virtual int UnitId() const = 0;

    // The user's database (opened first when it is not yet); a note's place is kept there.
    virtual CppSQLite3DB& GetDatabase() = 0;
    virtual bool IsDatabaseOpen() const = 0;
    virtual void SaveNotePlace(const CNoteRecord& note) = 0;

    // The shared picture of that resource id; null when the application has none.
    virtual QImage SharedImage(int id) const = 0;

    // The reminder pop-ups' stack: its height setting, the pop-ups in order of arrival and how
    // many arrived, and the stack's moves a pop-up asks for.
    virtual int ReminderHeight() const = 0;
    virtual int ReminderCount() const = 0;
    virtual QList<QPointer<CFloatWnd2>>& ReminderStack() = 0;
    virtual void ShowReminderPopup(CFloatWnd2* popup) = 0;
    virtual void LeaveReminderStack(CFloatWnd2* popup) = 0;
    virtual void ArrangeReminderPopups(CFloatWnd2* popup) = 0;

    // Null while there is no main window.
    virtual MainWindowLink* GetMainWindow() const = 0;
    // The main panel's OA page: whether it exists, its "vantrel_js" with these arguments (false
    // without the page), and whether the signed-in user may send mail there.
    virtual bool HasMainPage() const = 0;
    virtual bool CallMainPage(const QStringList& args, std::function<void(int, const QVariant&)> done) = 0;
    virtual bool HasMailPrivilege() const = 0;
};

// The running application's tools host; null when none is set.
inline void SetToolsHost(ToolsHost* host) {
    HostSlot<ToolsHost>::Set(host);
}
inline ToolsHost* GetToolsHost() {
    return HostSlot<ToolsHost>::Get();
}
