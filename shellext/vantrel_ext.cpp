/*
 * Forwards the library's C exports to one global module object, which makes the class factory,
 * answers whether the library may be unloaded and has the file managers' entries written or
 * removed. The factory is given the module's lock, and the unload answer is read from that same
 * lock's count. DllInstall's per-user flag picks the places that both registration and removal
 * work on, so it has to be set before either runs.
 */
#include "shellext/vantrel_ext.h"

#include "shellext/file_manager_entries.h"
#include "shellext/vantrel_shl_ext.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

using namespace platform::com;

CVantrelExtApp theApp;
CVantrelExtModule theModule;

HRESULT CVantrelExtModule::GetClassObject(const shellext::CLSID& clsid, const shellext::IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != shellext::CLSID_VantrelShlExt)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The temporary reference holds the factory across QueryInterface; after Release, only a
    // reference handed out through object keeps it alive.
    auto* factory = new ClassFactory<CVantrelShlExt>(&m_lock);
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

HRESULT CVantrelExtModule::CanUnloadNow() const {
    return m_lock.Count() == 0 ? S_OK : S_FALSE;
}

QString CVantrelExtModule::ProgramFolder() const {
    if (!m_dialogOptions.programFolder.isEmpty())
        return m_dialogOptions.programFolder;
    Dl_info info{};
    // dladdr finds the loaded file that contains this function's address, which gives the
    // library's own folder and not that of the host process's executable.
    if (::dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return QString();
}

DlgVantrelOptions CVantrelExtModule::DialogOptions() const {
    // Works on a copy, so the resolved folder never lands in m_dialogOptions, where ProgramFolder
    // would take it for an override.
    DlgVantrelOptions options = m_dialogOptions;
    options.programFolder = ProgramFolder();
    return options;
}

HRESULT CVantrelExtModule::RegisterServer() {
    const shellext::FileManagerPlaces places =
        m_perUser ? shellext::FileManagerPlaces::ForUser() : shellext::FileManagerPlaces::ForSystem();
    return shellext::RegisterFileManagerEntries(places, ProgramFolder());
}

HRESULT CVantrelExtModule::UnregisterServer() {
    const shellext::FileManagerPlaces places =
        m_perUser ? shellext::FileManagerPlaces::ForUser() : shellext::FileManagerPlaces::ForSystem();
    return shellext::UnregisterFileManagerEntries(places);
}

extern "C" {

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return theModule.CanUnloadNow();
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const shellext::CLSID& clsid, const shellext::IID& iid,
                                                                 void** object) {
    return theModule.GetClassObject(clsid, iid, object);
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return theModule.RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return theModule.UnregisterServer();
}

__attribute__((visibility("default"))) HRESULT DllInstall(bool install, const char16_t* commandLine) {
    // Case is ignored, so "USER" counts as well.
    if (commandLine && QString::fromUtf16(commandLine).compare(QLatin1String("user"), Qt::CaseInsensitive) == 0)
        theModule.m_perUser = true;
    if (!install)
        return DllUnregisterServer();
    const HRESULT hr = DllRegisterServer();
    // Entries written before the failure are removed again from the same places; the caller gets
    // the registration's error, not the removal's result.
    if (Failed(hr)) {
        DllUnregisterServer();
        return hr;
    }
    return hr;
}
}
