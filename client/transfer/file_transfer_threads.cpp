/*
 * Posts a transfer report with the item as payload: WM_APP_EVENT carries code and id, other
 * messages carry id in wParam and drop the code.
 */
#include "transfer/file_transfer_threads.h"

#include "core/app_messages.h"

bool PostTransferReport(const FileItemRef& item, uint32_t msg, uintptr_t code, uint32_t id) {
    if (!item || !item->m_ownerWindow)
        return false;
    const QPointer<QObject> owner = item->m_ownerWindow->Get();
    if (msg == WM_APP_EVENT)
        return platform::postMessage(owner, msg, code, static_cast<intptr_t>(id), platform::makePayload(item));
    return platform::postMessage(owner, msg, id, 0, platform::makePayload(item));
}
