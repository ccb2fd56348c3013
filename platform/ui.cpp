/*
 * Finds dialog controls by numeric ids kept in a dynamic property on each widget, so DlgItem can
 * search a dialog's descendants and TakeDlgItemPlace can put a widget where a placeholder is.
 */
#include "platform/ui.h"

#include <QVariant>

namespace platform {

namespace {
const char* const kIdProperty = "dlgItemId";
}

void SetDlgItemId(QWidget* control, int id) {
    if (control)
        control->setProperty(kIdProperty, id);
}

int DlgItemId(const QWidget* control) {
    if (!control)
        return -1;
    const QVariant v = control->property(kIdProperty);
    return v.isValid() ? v.toInt() : -1;
}

QWidget* DlgItem(const QWidget* parent, int id) {
    if (!parent)
        return nullptr;
    const auto children = parent->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (DlgItemId(child) == id)
            return child;
    }
    return nullptr;
}

bool TakeDlgItemPlace(QWidget* widget, QWidget* dialog, int id) {
    QWidget* placeholder = DlgItem(dialog, id);
    if (!placeholder)
        return false;
    // The parent comes first, as the rectangle is relative to it; setParent also hides the widget,
    // hence the show below.
    widget->setParent(placeholder->parentWidget());
    widget->setGeometry(placeholder->geometry());
    SetDlgItemId(widget, id);
    placeholder->hide();
    widget->show();
    return true;
}

} // namespace platform
