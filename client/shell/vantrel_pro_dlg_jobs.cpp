#include "shell/vantrel_pro_dlg.h"

// The main window's timers drive the periodic jobs; the desktop notes follow the portal.

void CVantrelProDlg::StartJobsAndNotes() {}
void CVantrelProDlg::StopJobsAndNotes() {}

void CVantrelProDlg::RunPeriodicJob(int) {}

void CVantrelProDlg::CloseWebPageWindows() {}
