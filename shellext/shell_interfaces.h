#pragma once

// What a file manager's side (our launcher) and the extension library share: the shell's
// interfaces the extension implements, the selection and menu it is given, the exports it offers
// and the identities of its class. Interfaces follow platform/com's binary rules.

#include "platform/com.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace shellext {

using platform::com::CLSID;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::IUnknown;

// The selected files, as a file manager hands them over.
struct IFileDrop : IUnknown {
    // index kCountQuery: the number of files. buffer null: the length of path index (without
    // the terminating NUL). Else copies at most size - 1 characters and a NUL and returns the
    // number copied; 0 for a bad index.
    static constexpr uint32_t kCountQuery = 0xFFFFFFFFu;
    virtual uint32_t QueryFile(uint32_t index, char16_t* buffer, uint32_t size) = 0;

protected:
    ~IFileDrop() = default;
};

// A context menu being built: items are inserted by position.
struct ShellMenu {
    struct Item {
        uint32_t id = 0;
        QString text;
        QImage checkedBitmap;
        QImage uncheckedBitmap;
    };
    std::vector<Item> items;

    void InsertItem(uint32_t position, Item item) {
        const size_t at = std::min<size_t>(position, items.size());
        items.insert(items.begin() + ptrdiff_t(at), std::move(item));
    }
};

inline constexpr uint32_t CMF_DEFAULTONLY = 0x00000001;
inline constexpr uint32_t GCS_HELPTEXTA = 0x00000001;
inline constexpr uint32_t GCS_UNICODE = 0x00000004;
inline constexpr uint32_t GCS_HELPTEXTW = GCS_HELPTEXTA | GCS_UNICODE;

// The verb is a command offset when it is a small integer in the pointer's place.
struct CMINVOKECOMMANDINFO {
    uint32_t cbSize = sizeof(CMINVOKECOMMANDINFO);
    uint32_t fMask = 0;
    const char* lpVerb = nullptr;
    int nShow = 1;
};

struct IShellExtInit : IUnknown {
    virtual HRESULT Initialize(const char16_t* folder, IFileDrop* dataObject, void* key) = 0;

protected:
    ~IShellExtInit() = default;
};

struct IContextMenu : IUnknown {
    virtual HRESULT QueryContextMenu(ShellMenu* menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                     uint32_t uFlags) = 0;
    virtual HRESULT GetCommandString(uintptr_t idCmd, uint32_t uType, uint32_t* reserved, char* pszName,
                                     uint32_t cchMax) = 0;
    virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) = 0;

protected:
    ~IContextMenu() = default;
};

// The extension's own dual interface: no methods of its own.
struct IVantrelShlExt : IUnknown {
protected:
    ~IVantrelShlExt() = default;
};

inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IFileDrop = {0x6C1F0E2A, 0x5B7D, 0x4E11, {0x9A, 0x3C, 0x27, 0x40, 0xD1, 0x8B, 0x5E, 0x61}};
inline constexpr IID IID_IVantrelShlExt = {
    0x82490748, 0x8C54, 0x49FB, {0x87, 0x3E, 0x6A, 0xD2, 0x33, 0xAB, 0xE7, 0x00}};
inline constexpr CLSID CLSID_VantrelShlExt = {
    0xABE0E881, 0xC1BC, 0x4C1E, {0xA0, 0xCB, 0x5A, 0x6C, 0xB9, 0x16, 0xCB, 0xE9}};
inline constexpr char kAppId[] = "{3D19968C-C087-4926-92EA-6423A9752199}";

// The library's exports, looked up by name.
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllInstallFn = HRESULT (*)(bool install, const char16_t* commandLine);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// The library's file name beside the launcher, and the launcher's.
inline constexpr char kLibraryFileName[] = "VantrelExt.so";
inline constexpr char kLauncherFileName[] = "VantrelExtLauncher";

} // namespace shellext
