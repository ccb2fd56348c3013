// The application's answers to the office tools (ToolsHost) that are more than a member read.

#include "app/app.h"

#include "portal/oa_sms.h"
#include "portal/vantrel_view.h"
#include "webview/web_html_view.h"

namespace {

// The main panel's page: the main window's, whichever window that is now.
CVantrelView* mainPanel() {
    BrowserMainWindow* main = GetBrowserMainWindow();
    return main ? main->MainPanel() : nullptr;
}

} // namespace

QImage CvantrelProApp::SharedImage(int id) const {
    for (int i = 0; i < 8; ++i)
        if (kSharedImageIds[i] == id && !m_images[i].isNull())
            return m_images[i];
    return QImage();
}

bool CvantrelProApp::HasMainPage() const {
    return mainPanel() != nullptr;
}

bool CvantrelProApp::CallMainPage(const QStringList& args, std::function<void(int, const QVariant&)> done) {
    CVantrelView* panel = mainPanel();
    if (!panel)
        return false;
    panel->CallVantrelJs(args, std::move(done));
    return true;
}

bool CvantrelProApp::HasMailPrivilege() const {
    CVantrelView* panel = mainPanel();
    return panel && panel->Commands().State().privilege1 != 0;
}
