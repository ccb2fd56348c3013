/*
 * Implements the context menu object in the order a file manager drives it: Initialize reads the
 * selection into m_arrFiles, QueryContextMenu adds one item, and InvokeCommand turns the stored
 * paths into a bar-separated list for a new hand-over window. The item sits at command offset 0,
 * and the later calls recognise it by that offset. Paths that hold the separator are reported in a
 * message and the others still go through.
 */
#include "shellext/vantrel_shl_ext.h"

#include "platform/codepage.h"
#include "shellext/dlg_vantrel.h"
#include "shellext/ext_language.h"
#include "shellext/vantrel_ext.h"

#include <cstring>

using namespace platform::com;
using namespace shellext;

const QString CVantrelShlExt::kMenuText = QStringLiteral("上传至个人文件柜");
const char CVantrelShlExt::kHelpText[] = "This is the simple shell extension's help";

CVantrelShlExt::CVantrelShlExt(ModuleLock* module) : RefCounted(module), m_module(module) {}

HRESULT CVantrelShlExt::QueryInterface(const IID& iid, void** object) {
    // IUnknown is reachable through several bases. Going through IVantrelShlExt each time gives
    // one and the same pointer, which COM needs for comparing object identity.
    IUnknown* self = static_cast<IVantrelShlExt*>(this);
    return QueryInterfaceTable({{&IID_IUnknown, self},
                                {&IID_IVantrelShlExt, self},
                                {&IID_IShellExtInit, static_cast<IShellExtInit*>(this)},
                                {&IID_IContextMenu, static_cast<IContextMenu*>(this)}},
                               iid, object);
}

HRESULT CVantrelShlExt::Initialize(const char16_t*, IFileDrop* dataObject, void*) {
    if (!dataObject)
        return E_INVALIDARG;
    const uint32_t count = dataObject->QueryFile(IFileDrop::kCountQuery, nullptr, 0);
    if (count == 0)
        return E_INVALIDARG;
    // A second Initialize on the same object replaces the earlier selection and does not add to
    // it.
    m_arrFiles.clear();
    // Each path is read whole, however long: a cut path would name another file.
    auto readPath = [dataObject](uint32_t index) {
        const uint32_t length = dataObject->QueryFile(index, nullptr, 0);
        if (length == 0)
            return QString();
        // The reported length leaves out the NUL, so a path of 10 characters needs a buffer of 11,
        // of which 10 are returned as copied.
        std::u16string buffer(length + 1, u'\0');
        const uint32_t copied = dataObject->QueryFile(index, buffer.data(), length + 1);
        return QString::fromUtf16(buffer.data(), copied);
    };
    m_szFile = readPath(0);
    for (uint32_t i = 0; i < count; ++i)
        m_arrFiles.append(readPath(i));
    // The result of load is not looked at: without the picture m_hBitmap is a null image and the
    // item is offered all the same.
    m_hBitmap.load(QStringLiteral(":/shellext/bmp/201.bmp"));
    return m_szFile.isEmpty() ? E_INVALIDARG : S_OK;
}

HRESULT CVantrelShlExt::QueryContextMenu(ShellMenu* menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t,
                                         uint32_t uFlags) {
    if (uFlags & CMF_DEFAULTONLY)
        return MakeSuccess(0);
    if (!menu)
        return E_INVALIDARG;
    // The item takes idCmdFirst itself, which makes its offset 0. The 1 returned below is the
    // number of command ids used; the early return above reports 0 because nothing was inserted.
    menu->InsertItem(indexMenu, {idCmdFirst, kMenuText, m_hBitmap, m_hBitmap});
    return MakeSuccess(1);
}

HRESULT CVantrelShlExt::GetCommandString(uintptr_t idCmd, uint32_t uType, uint32_t*, char* pszName, uint32_t cchMax) {
    if (idCmd != 0 || (uType & GCS_HELPTEXTW) == 0)
        return E_INVALIDARG;
    if (!pszName || cchMax == 0)
        return S_OK;
    if (uType & GCS_UNICODE) {
        const QString help = QString::fromLatin1(kHelpText);
        auto* out = reinterpret_cast<char16_t*>(pszName);
        // cchMax counts characters with the NUL among them: with cchMax 5 the text is cut to
        // "This" and the NUL goes to index 4.
        const uint32_t n = std::min<uint32_t>(cchMax - 1, uint32_t(help.size()));
        std::memcpy(out, help.utf16(), n * sizeof(char16_t));
        out[n] = u'\0';
    } else {
        const QByteArray help = platform::toAnsi(QString::fromLatin1(kHelpText));
        const uint32_t n = std::min<uint32_t>(cchMax - 1, uint32_t(help.size()));
        std::memcpy(pszName, help.constData(), n);
        pszName[n] = '\0';
    }
    return S_OK;
}

// The bar ends a path and does not merely separate two, so the last one has it too: "/a", "/x|y"
// and "/b" give "/a|/b|", with "/x|y" appended to left.
QString CVantrelShlExt::BuildPathList(const QStringList& paths, QStringList* left) {
    QString list;
    for (const QString& path : paths) {
        if (path.contains(QLatin1Char('|'))) {
            if (left)
                left->append(path);
            continue;
        }
        list += path + QLatin1Char('|');
    }
    return list;
}

HRESULT CVantrelShlExt::InvokeCommand(const CMINVOKECOMMANDINFO* info) {
    // Only our own command, by its offset; a verb given as text is never ours.
    if (!info || reinterpret_cast<uintptr_t>(info->lpVerb) != 0)
        return E_INVALIDARG;
    QStringList left;
    const QString list = BuildPathList(m_arrFiles, &left);
    const DlgVantrelOptions options = theModule.DialogOptions();
    if (!left.isEmpty()) {
        CDlgVantrel::ShowMessage(m_module,
                                 GetLangString(QStringLiteral("EXT_PIPE_IN_PATH"),
                                               QStringLiteral("These files were not handed over, because their names "
                                                              "contain \"|\":\n%1"),
                                               theModule.ProgramFolder())
                                     .arg(left.join(QLatin1Char('\n'))));
    }
    // With every path left out there is nothing to hand over. The message above has told the user,
    // so the command counts as done.
    if (list.isEmpty())
        return S_OK;
    auto* dialog = new CDlgVantrel(m_module, options);
    // The list is in place before Create, so the window has its paths from the start.
    dialog->m_strPathList = list;
    dialog->Create();
    return S_OK;
}
