#pragma once

// A skinned progress box: the skinned window as it is, with nothing of its own.

#include "skin/cust_dialog.h"

class CDgProgressBox : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 0;

    explicit CDgProgressBox(QWidget* parent = nullptr);
};
