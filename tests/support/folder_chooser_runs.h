#pragma once

// Answers the folder chooser's modal runs while it lives: each run is written down (title,
// starting folder, the window it belongs to), moves to `pick` and ends with `button` (OK or
// Cancel), pressed on the chooser's own button.

#include "platform/ui.h"
#include "tools/browse_folder_dialog.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QList>
#include <QString>
#include <gtest/gtest.h>

namespace testsupport {

struct FolderChooserRuns {
    struct Run {
        QString title;
        QString start;
        QWidget* window = nullptr;
    };

    FolderChooserRuns() {
        CBrowseFolderDialog::ModalRunner() = [this](QDialog& d) {
            auto* chooser = qobject_cast<QFileDialog*>(&d);
            EXPECT_NE(chooser, nullptr);
            if (!chooser)
                return 0;
            d.show();
            runs.append({d.windowTitle(), chooser->directory().path(),
                         d.parentWidget() ? d.parentWidget()->window() : nullptr});
            chooser->setDirectory(pick);
            if (auto* b = qobject_cast<QAbstractButton*>(platform::DlgItem(&d, button)))
                b->click();
            return d.result();
        };
    }
    ~FolderChooserRuns() { CBrowseFolderDialog::ModalRunner() = nullptr; }
    FolderChooserRuns(const FolderChooserRuns&) = delete;
    FolderChooserRuns& operator=(const FolderChooserRuns&) = delete;

    QList<Run> runs;
    QString pick;
    int button = 1;
};

} // namespace testsupport
