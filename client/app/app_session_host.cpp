#include "app/app.h"

#include "settings/setup.h"
#include "skin/cust_dialog.h"

int CvantrelProApp::RunSetupDialogBeforeLogin(QWidget* parent) {
    CSetup dialog(parent);
    dialog.m_beforeLogin = 1;
    return dialog.exec() == IDOK ? 1 : 0;
}
