/*
 * Runs the settings dialog ahead of sign-in, reporting 1 only for OK, and supplies the callbacks
 * that refresh the tray tip or restart.
 */
#include "app/app.h"

#include "settings/setup.h"
#include "skin/cust_dialog.h"

SetupProgram CvantrelProApp::SetupContext() {
    return {m_documentsFolder, [this] { RefreshTrayTip(); }, [this] { RestartProgram(); }};
}

int CvantrelProApp::RunSetupDialogBeforeLogin(QWidget* parent) {
    CSetup dialog(m_settings, m_mainWndHotKeys, SetupPageServices::Standard(), SetupContext(), parent);
    dialog.m_beforeLogin = 1;
    return dialog.exec() == IDOK ? 1 : 0;
}
