#pragma once

// Pages of one server get the script bridge while this lives: the views' context names that
// server as the OA server, the rest of the context (the application's, when one runs) stays, and
// the context from before comes back at the end. Made after the application it overrides, so it
// goes first.

#include "webview/view_context.h"

#include <QString>
#include <utility>

namespace testsupport {

class ViewServer {
public:
    explicit ViewServer(const QString& server) : m_before(GetViewContext()) {
        ViewContext context = m_before;
        context.oaServerUrl = [server] { return server; };
        SetViewContext(std::move(context));
    }
    ~ViewServer() { SetViewContext(std::move(m_before)); }
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

private:
    ViewContext m_before;
};

} // namespace testsupport
