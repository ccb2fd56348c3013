// The chat windows' ways into the upper windows: the settings dialog and the web windows.

#include "app/app.h"

#include "settings/setup.h"
#include "webwindow/web_page_dlg.h"

void CvantrelProApp::ShowSetupDialog(QWidget* parent, int initialPage) {
    CSetup setup(parent);
    setup.m_initialPage = initialPage;
    setup.exec();
}

QWebEnginePage* CvantrelProApp::GetWebWindowPage(IWebPageWindow* window) {
    auto* dialog = dynamic_cast<CWebPageDlg*>(window);
    return dialog ? dialog->GetPageDispatch() : nullptr;
}
