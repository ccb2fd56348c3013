#pragma once

// The tray tip window: a skinned window with no behaviour of its own, made hidden at start-up and
// gone at exit.

#include "skin/cust_child_dialog.h"

class CDlgTrayTip : public CCustChildDialog {
public:
    static constexpr int kTemplateId = 556;

    explicit CDlgTrayTip(QWidget* parent = nullptr) : CCustChildDialog(kTemplateId, parent) {
        setParent(parent, Qt::Tool | Qt::FramelessWindowHint);
        setObjectName(QStringLiteral("CDlgTrayTip"));
    }
};
