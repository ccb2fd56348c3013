#pragma once

// The extension's one class: given the selected files it offers the upload item in the context
// menu and, when it is chosen, hands the files to the client through a hand-over window.

#include "platform/com.h"
#include "shellext/shell_interfaces.h"

#include <QImage>
#include <QString>
#include <QStringList>

class CVantrelShlExt final : public shellext::IVantrelShlExt,
                             public shellext::IShellExtInit,
                             public shellext::IContextMenu,
                             public platform::com::RefCounted {
public:
    // The menu item's text and help text, also written into the file managers' entries.
    static const QString kMenuText;
    static const char kHelpText[];
    static constexpr int IDB_MENU = 201;

    explicit CVantrelShlExt(platform::com::ModuleLock* module);

    platform::com::HRESULT QueryInterface(const platform::com::IID& iid, void** object) override;
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }

    platform::com::HRESULT Initialize(const char16_t* folder, shellext::IFileDrop* dataObject, void* key) override;
    platform::com::HRESULT QueryContextMenu(shellext::ShellMenu* menu, uint32_t indexMenu, uint32_t idCmdFirst,
                                            uint32_t idCmdLast, uint32_t uFlags) override;
    platform::com::HRESULT GetCommandString(uintptr_t idCmd, uint32_t uType, uint32_t* reserved, char* pszName,
                                            uint32_t cchMax) override;
    platform::com::HRESULT InvokeCommand(const shellext::CMINVOKECOMMANDINFO* info) override;

    // The path list "a|b|" of the selection, leaving out (and naming in left) the paths that
    // hold "|", which the list cannot carry.
    static QString BuildPathList(const QStringList& paths, QStringList* left = nullptr);

    QString m_szFile;
    QStringList m_arrFiles;
    QImage m_hBitmap;

private:
    ~CVantrelShlExt() override = default;
    platform::com::ModuleLock* m_module;
};
