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

} // namespace platform
