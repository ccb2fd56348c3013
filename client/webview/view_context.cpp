#include "webview/view_context.h"

#include <QtDebug>

namespace {

ViewContext& context() {
    static ViewContext c;
    return c;
}

} // namespace

void SetViewContext(ViewContext c) {
    context() = std::move(c);
}

const ViewContext& GetViewContext() {
    return context();
}

void ViewLog(const QString& line) {
    if (context().log)
        context().log(line);
    qWarning().noquote() << line;
}
