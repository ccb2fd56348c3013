#pragma once

// The library as a server of its one class: the module that counts its live objects and knows
// where it lies, the application object, and the five exports a file manager's launcher calls.

#include "platform/com.h"
#include "shellext/dlg_vantrel.h"
#include "shellext/shell_interfaces.h"

#include <QString>

// The library's application object; nothing to set up or tear down.
class CVantrelExtApp {
public:
    bool InitInstance() { return true; }
    int ExitInstance() { return 0; }
};

class CVantrelExtModule {
public:
    // Live objects, class factories, server locks and open hand-over windows.
    platform::com::ModuleLock m_lock;
    // DllInstall's "user": the user's own folders instead of the system's.
    bool m_perUser = false;
    // What the hand-over windows are made with; empty or zero members take the real defaults.
    DlgVantrelOptions m_dialogOptions;

    shellext::HRESULT GetClassObject(const shellext::CLSID& clsid, const shellext::IID& iid, void** object);
    shellext::HRESULT CanUnloadNow() const;
    shellext::HRESULT RegisterServer();
    shellext::HRESULT UnregisterServer();

    // The folder this library was loaded from (the program folder).
    QString ProgramFolder() const;
    DlgVantrelOptions DialogOptions() const;
};

extern CVantrelExtApp theApp;
extern CVantrelExtModule theModule;

extern "C" {
shellext::HRESULT DllCanUnloadNow();
shellext::HRESULT DllGetClassObject(const shellext::CLSID& clsid, const shellext::IID& iid, void** object);
shellext::HRESULT DllInstall(bool install, const char16_t* commandLine);
shellext::HRESULT DllRegisterServer();
shellext::HRESULT DllUnregisterServer();
}
