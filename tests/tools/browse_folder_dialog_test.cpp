// The folder chooser on Qt's directory dialog, driven through its own buttons: OK and Cancel,
// the new-folder button (under the selection, with the new-folder dialog's answer), a name that
// is already taken, and the button row.

#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "tools/browse_folder_dialog.h"
#include "tools/chinese_texts.h"
#include "tools/new_dir_dlg.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Finds the button by its control id and presses it as a user could. The check that it is visible
// and enabled matters because QPushButton::click() does nothing on a disabled button and would
// still press a hidden one. A failed ASSERT here leaves only this helper, so the calling step runs
// on with the failure recorded.
void click(QWidget* dialog, int id) {
    auto* b = qobject_cast<QPushButton*>(platform::DlgItem(dialog, id));
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << id;
    b->click();
}

// Looks through the application's top-level windows, so a box is found whatever its parent. It has
// to be called from inside a step, while the chooser is still up.
bool messageBoxShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return true;
    return false;
}

class BrowseFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The canonical path has symbolic links resolved. The tests compare paths as plain
        // strings, so a temporary folder reached through a link would otherwise fail to match.
        root = QDir(tmp.path()).canonicalPath();
        for (const char* name : {"a", "b", "a/taken"})
            ASSERT_TRUE(QDir(root).mkpath(QLatin1String(name)));
    }
    // The runner is static and outlives the fixture, while the steps stored in it hold references
    // to a test's local variables. Clearing it keeps a later dialog from calling into those.
    void TearDown() override { CBrowseFolderDialog::ModalRunner() = nullptr; }

    // Each modal run goes to the step for its kind of dialog; the step returns its result.
    void runs(std::function<int(QFileDialog&)> chooser, std::function<int(CNewDirDlg&)> newDir = {}) {
        // Both steps are copied into the runner because the parameters are gone once runs()
        // returns. What the steps themselves capture by reference must still be alive when
        // DoModal() is called.
        CBrowseFolderDialog::ModalRunner() = [chooser, newDir](QDialog& dialog) {
            // No event loop is started: the dialog is only shown, so that click() finds its
            // buttons visible, and the step then drives it straight through.
            dialog.show();
            // This branch is entered nested: the chooser's step clicks the new-folder button, and
            // the runner is called again for the name dialog before that click returns.
            if (auto* n = qobject_cast<CNewDirDlg*>(&dialog)) {
                if (!newDir)
                    ADD_FAILURE() << "the new-folder dialog was not expected";
                // Calling an empty std::function would throw, so an unexpected name dialog is
                // reported as a failure and answered with 0.
                return newDir ? newDir(*n) : 0;
            }
            // The cast is unchecked and relies on every dialog that is not a CNewDirDlg being the
            // file dialog.
            return chooser(static_cast<QFileDialog&>(dialog));
        };
    }
    // The new-folder dialog answered with a name and OK.
    static std::function<int(CNewDirDlg&)> answer(const QString& name) {
        return [name](CNewDirDlg& d) {
            qobject_cast<QLineEdit*>(platform::DlgItem(&d, CNewDirDlg::IDC_EDIT_NAME))->setText(name);
            click(&d, IDOK);
            return d.result();
        };
    }

    // Each test gets its own fixture object and so its own tree, removed with this member. Cases
    // looped within one test share the tree.
    QTemporaryDir tmp;
    QString root;
};

// The chooser opens at its initial folder; one not made yet (the received-files folder before the
// first file) opens it at the nearest folder above that exists.
TEST_F(BrowseFolder, OpensAtTheInitialFolderOrTheNearestOneAboveItThatExists) {
    // Both columns are relative to root. For "/a/not/made/yet/" the levels yet, made and not are
    // missing, so "/a" opens; for "/missing" the nearest folder is root itself, written as "".
    const struct {
        const char* initial;
        const char* opens;
    } rows[] = {{"/a", "/a"}, {"/a/taken", "/a/taken"}, {"/a/not/made/yet/", "/a"}, {"/missing", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.initial);
        CBrowseFolderDialog chooser(QStringLiteral("选择文件夹"), nullptr, root + QLatin1String(row.initial));
        QString opened;
        runs([&](QFileDialog& d) {
            opened = QDir(d.directory().path()).canonicalPath();
            click(&d, IDCANCEL);
            return d.result();
        });
        EXPECT_EQ(chooser.DoModal(), IDCANCEL);
        EXPECT_EQ(opened, root + QLatin1String(row.opens));
    }
}

TEST_F(BrowseFolder, OkGivesOneAndTheFolderCancelGivesTwoAndKeepsIt) {
    CBrowseFolderDialog chooser(QStringLiteral("选择文件夹"), nullptr, root + QStringLiteral("/a"));
    QString title;
    runs([&](QFileDialog& d) {
        title = d.windowTitle();
        click(&d, IDOK);
        return d.result();
    });
    EXPECT_EQ(chooser.DoModal(), IDOK);
    EXPECT_EQ(title, QStringLiteral("选择文件夹"));
    EXPECT_EQ(chooser.GetFolderPath(), root + QStringLiteral("/a"));

    // The same chooser runs a second time, so the path kept from the first OK is there to be
    // overwritten. Moving to /b before cancelling shows that browsing alone does not change it.
    runs([&](QFileDialog& d) {
        d.setDirectory(root + QStringLiteral("/b"));
        click(&d, IDCANCEL);
        return d.result();
    });
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);
    EXPECT_EQ(chooser.GetFolderPath(), root + QStringLiteral("/a"));

    // Without an initial folder it opens at the user's home.
    CBrowseFolderDialog plain(QString(), nullptr, QString());
    QString opened;
    runs([&](QFileDialog& d) {
        opened = d.directory().path();
        click(&d, IDCANCEL);
        return d.result();
    });
    EXPECT_EQ(plain.DoModal(), IDCANCEL);
    EXPECT_EQ(opened, QDir::homePath());

    // The file system's root keeps its only slash.
    CBrowseFolderDialog top(QString(), nullptr, QStringLiteral("/"));
    runs([&](QFileDialog& d) {
        click(&d, IDOK);
        return d.result();
    });
    EXPECT_EQ(top.DoModal(), IDOK);
    EXPECT_EQ(top.GetFolderPath(), QStringLiteral("/"));
}

TEST_F(BrowseFolder, NewFolderIsMadeUnderTheSelectionAndSelected) {
    struct Case {
        const char* name;
        std::function<void(QFileDialog&)> select;
        QString made;
    };
    // The name typed is "  neu  " in both cases. The expected folder keeps the two leading blanks
    // and loses the trailing ones, giving "/a/  neu" and "/b/  neu".
    const Case cases[] = {
        {"the open folder", [](QFileDialog&) {}, root + QStringLiteral("/a/  neu")},
        {"a folder selected in it",
         [this](QFileDialog& d) {
             // Root is the open folder here and b is only selected in it, so a result under b
             // shows that the selection decides the parent, not the open folder.
             d.setDirectory(root);
             d.selectFile(root + QStringLiteral("/b"));
         },
         root + QStringLiteral("/b/  neu")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBrowseFolderDialog chooser(QString(), nullptr, root + QStringLiteral("/a"));
        QStringList selectedAfter;
        runs(
            [&](QFileDialog& d) {
                c.select(d);
                click(&d, CBrowseFolderDialog::IDC_NEW_FOLDER);
                // Read before OK is pressed, to show that the new folder is already selected when
                // the click on the button returns.
                selectedAfter = d.selectedFiles();
                click(&d, IDOK);
                return d.result();
            },
            answer(QStringLiteral("  neu  ")));
        EXPECT_EQ(chooser.DoModal(), IDOK);
        EXPECT_TRUE(QFileInfo(c.made).isDir());
        EXPECT_EQ(selectedAfter, QStringList{c.made});
        EXPECT_EQ(chooser.GetFolderPath(), c.made);
    }
}

TEST_F(BrowseFolder, ANameAlreadyTakenOrACancelledNameMakesNothing) {
    QFile file(root + QStringLiteral("/a/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Taken after the file is made, so the list holds both "file" and "taken". Comparing against
    // it after each case catches an added folder as well as a lost entry.
    const QStringList before = QDir(root + QStringLiteral("/a")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    struct Case {
        const char* name;
        std::function<int(CNewDirDlg&)> newDir;
    };
    const Case cases[] = {
        {"a folder", answer(QStringLiteral("taken"))},
        {"a file", answer(QStringLiteral("file"))},
        {"cancelled",
         [](CNewDirDlg& d) {
             click(&d, IDCANCEL);
             return d.result();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBrowseFolderDialog chooser(QString(), nullptr, root + QStringLiteral("/a"));
        // Starts as true so that the check below fails if the chooser's step never runs.
        bool boxSeen = true;
        runs(
            [&](QFileDialog& d) {
                click(&d, CBrowseFolderDialog::IDC_NEW_FOLDER);
                boxSeen = messageBoxShown();
                EXPECT_EQ(d.selectedFiles(), QStringList{root + QStringLiteral("/a")});
                click(&d, IDCANCEL);
                return d.result();
            },
            c.newDir);
        EXPECT_EQ(chooser.DoModal(), IDCANCEL);
        EXPECT_FALSE(boxSeen);
        EXPECT_EQ(QDir(root + QStringLiteral("/a")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
}

TEST_F(BrowseFolder, OwnButtonRowReplacesQtsNewFolderButton) {
    CBrowseFolderDialog chooser(QString(), nullptr, root);
    runs([&](QFileDialog& d) {
        auto* qtNew = d.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
        // The object name belongs to Qt's own dialog, so a missing button is accepted as well as a
        // hidden one.
        EXPECT_TRUE(qtNew == nullptr || !qtNew->isVisible());
        QWidget* ok = platform::DlgItem(&d, IDOK);
        QWidget* cancel = platform::DlgItem(&d, IDCANCEL);
        QWidget* newFolder = platform::DlgItem(&d, CBrowseFolderDialog::IDC_NEW_FOLDER);
        // EXPECT with a following if is used because ASSERT returns without a value, which does
        // not compile in a lambda that returns the result.
        EXPECT_TRUE(ok && cancel && newFolder);
        if (ok && cancel && newFolder) {
            EXPECT_LT(ok->x(), cancel->x());
            EXPECT_LT(cancel->x(), newFolder->x());
            // One pixel of slack allows for the rounding of centres when the heights differ.
            EXPECT_NEAR(ok->geometry().center().y(), newFolder->geometry().center().y(), 1);
            EXPECT_EQ(qobject_cast<QPushButton*>(newFolder)->text(), QStringLiteral("新建文件夹"));
        }
        // A typed name that is no folder turns OK off, as Qt's own OK would be.
        auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(name, nullptr);
        if (name && ok) {
            name->setText(QStringLiteral("no such folder"));
            EXPECT_FALSE(ok->isEnabled());
            // "b" exists under root, the folder that is open, so the typed name counts as a folder
            // again.
            name->setText(QStringLiteral("b"));
            EXPECT_TRUE(ok->isEnabled());
        }
        // Closed without the Cancel button, the run must still come back from DoModal() as
        // IDCANCEL.
        d.reject();
        return d.result();
    });
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);
}

TEST_F(BrowseFolder, Screenshot) {
    const QByteArray folder = qgetenv("VANTREL_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS names no folder";
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    // Declared before the chooser and alive to the end of the test, so both dialogs are built and
    // drawn while the Chinese texts are in place.
    const ChineseTexts texts;
    CBrowseFolderDialog chooser(QStringLiteral("选择文件夹"), nullptr, root);
    runs(
        [&](QFileDialog& d) {
            EXPECT_TRUE(testsupport::ScreenShotOf(&d).save(QString::fromLocal8Bit(folder) + "/folder-chooser.png"));
            // The chooser's picture is already saved by now; this click runs the second step,
            // which takes the name dialog's picture and rejects it.
            click(&d, CBrowseFolderDialog::IDC_NEW_FOLDER);
            d.reject();
            return d.result();
        },
        [&](CNewDirDlg& d) {
            EXPECT_TRUE(testsupport::ScreenShotOf(&d).save(QString::fromLocal8Bit(folder) + "/new-folder.png"));
            d.reject();
            return d.result();
        });
    chooser.DoModal();
}

} // namespace
