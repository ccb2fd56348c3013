// The chat windows' way into the settings dialog, which sits above them.

#include "app/app.h"

#include "settings/setup.h"

void CvantrelProApp::ShowSetupDialog(QWidget* parent, int initialPage) {
    CSetup setup(m_settings, m_mainWndHotKeys, SetupPageServices::Standard(), SetupContext(), parent);
    setup.m_initialPage = initialPage;
    setup.exec();
}
