// The directory's windows against a fake of their host, without the application: the member
// panel's stand-in card names the host's user record, and a broken organisation file is told in
// a box over the host's main window.

#include "core/cust_record.h"
#include "core/main_window_link.h"
#include "core/record_arrays.h"
#include "directory/directory_host.h"
#include "directory/member_info.h"
#include "directory/org_xml_data.h"
#include "support/modal_run.h"
#include "support/widget_main_window.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Registers itself as the process-wide host while it lives, so a test has a host from the
// construction of this object to its end. One instance at a time: the destructor sets the host to
// null whatever was registered before.
struct FakeDirectoryHost : DirectoryHost {
    FakeDirectoryHost() { SetDirectoryHost(this); }
    ~FakeDirectoryHost() override {
        // Unregistered before the records go, so the directory code cannot reach a freed user
        // through the host.
        SetDirectoryHost(nullptr);
        users.DeleteAll();
    }
    CUserRecordArray& GetUsers() override { return users; }
    COrgXmlData& GetOrgData() override { return org; }
    MainWindowLink* GetMainWindow() const override { return mainWindow; }

    CUserRecordArray users;
    COrgXmlData org;
    MainWindowLink* mainWindow = nullptr;
};

// "<no label>" stands for a missing card or label, which keeps that apart from a label with empty
// text, the result two of the rows below expect.
QString cardName(CMemberInfo& panel) {
    QWidget* card = panel.UpperCard()->Window();
    const QLabel* label = card ? card->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QStringLiteral("<no label>");
}

} // namespace

TEST(DirectoryHost, StandInCardNamesTheHostsUserRecord) {
    const struct {
        const char* name;
        bool withHost;
        int uid;
        QString shown;
    } cases[] = {
        {"a user the host has", true, 7, QStringLiteral("李四")},
        {"a uid the host lacks", true, 8, QString()},
        {"no host", false, 7, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty for the "no host" row. Being declared before the panel, it is destroyed after
        // it, so the panel never outlives the host it asked.
        std::optional<FakeDirectoryHost> host;
        if (c.withHost) {
            host.emplace();
            auto* user = new CUserRecord;
            user->SetUid(7);
            user->SetName(QStringLiteral("李四"));
            host->users.Add(user);
        }
        CMemberInfo panel;
        panel.show();
        panel.UpperCard()->ShowUser(c.uid);
        EXPECT_EQ(cardName(panel), c.shown);
    }
}

TEST(DirectoryHost, BrokenOrganisationFileIsToldOverTheHostsMainWindow) {
    FakeDirectoryHost host;
    WidgetMainWindow main;
    host.mainWindow = &main;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("org.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The `u` element is never closed, so `</org>` meets the wrong open element and the parse
    // fails.
    file.write("<org><u a=\"1\"></org>");
    file.close();
    COrgXmlData data;
    QWidget* parent = nullptr;
    // The parent is noted while the box still exists; reject() then ends the box so that Load can
    // return.
    testsupport::ModalDriver<QDialog> driver([&](QDialog& box) {
        parent = box.parentWidget();
        box.reject();
    });
    EXPECT_EQ(data.Load(path), 0);
    EXPECT_EQ(driver.reached, 1);
    EXPECT_EQ(parent, &main.window);
}
