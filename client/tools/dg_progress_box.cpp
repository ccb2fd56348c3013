/*
 * Hands the skinned base template id 0 and the parent.
 */
#include "tools/dg_progress_box.h"

CDgProgressBox::CDgProgressBox(QWidget* parent) : CCustDialog(kTemplateId, parent) {}
