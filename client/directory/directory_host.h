#pragma once

// What the directory's windows and the organisation tree need of the application. The
// application sets itself; tests give a fake.

#include "core/host_slot.h"

class COrgXmlData;
class CUserRecordArray;
class MainWindowLink;

class DirectoryHost {
public:
    virtual ~DirectoryHost() = default;

    // The live user records and the organisation tree.
    virtual CUserRecordArray& GetUsers() = 0;
    virtual COrgXmlData& GetOrgData() = 0;
    // Null while there is no main window; boxes about the tree open over it.
    virtual MainWindowLink* GetMainWindow() const = 0;
};

// The running application's directory host; null when none is set.
inline void SetDirectoryHost(DirectoryHost* host) {
    HostSlot<DirectoryHost>::Set(host);
}
inline DirectoryHost* GetDirectoryHost() {
    return HostSlot<DirectoryHost>::Get();
}
