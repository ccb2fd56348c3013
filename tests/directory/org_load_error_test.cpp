// Where a broken organisation file is told: the application's tree puts the box over its main
// window, a tree of its own (no application around it) shows the box without an owner.

#include "app/app.h"
#include "directory/org_xml_data.h"
#include "support/modal_run.h"
#include "support/temp_program_folder.h"
#include "support/widget_main_window.h"

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

using testsupport::TempProgramFolder;

namespace {

QString writeBrokenOrg(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("org.xml"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("<org><u a=\"1\"></org>");
    return path;
}

} // namespace

TEST(OrgLoadError, BoxOpensOverTheOwnersMainWindow) {
    TempProgramFolder folder;
    CvantrelProApp app;
    WidgetMainWindow main;
    COrgXmlData alone;
    const struct {
        const char* name;
        COrgXmlData& data;
        MainWindowLink* mainWindow;
        QWidget* expectedParent;
    } cases[] = {
        {"the application's tree with a main window", app.GetOrgData(), &main, &main.window},
        {"the application's tree before its main window", app.GetOrgData(), nullptr, nullptr},
        {"a tree of its own", alone, &main, nullptr},
    };
    QTemporaryDir dir;
    const QString path = writeBrokenOrg(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.SetMainWindow(c.mainWindow);
        QWidget* parent = &main.window;
        testsupport::ModalDriver<QDialog> driver([&](QDialog& box) {
            parent = box.parentWidget();
            box.reject();
        });
        EXPECT_EQ(c.data.Load(path), 0);
        EXPECT_EQ(driver.reached, 1);
        EXPECT_EQ(parent, c.expectedParent);
    }
    app.SetMainWindow(nullptr);
}
