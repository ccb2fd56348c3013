#include "shell/vantrel_pro_dlg.h"

// What links the main window to other programs of the same user: the local protocol of the
// file-manager extension and the uploads it hands over.

void CVantrelProDlg::StartLocalLinks() {}
void CVantrelProDlg::StopLocalLinks() {}
