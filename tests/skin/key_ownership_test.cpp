// Escape and Enter are swallowed by a skinned window only for its own controls: a pop-up, a
// dialog or a menu of its own, a skinned panel nested inside with keys of its own, and a control
// moved into another window all get their keys.

#include "skin/cust_child_dialog.h"
#include "skin/cust_dialog.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A nested panel that acts on Enter itself, as the login form and the history search do.
class EnterTakingPanel : public CCustChildDialog {
public:
    explicit EnterTakingPanel(QWidget* parent) : CCustChildDialog(200, parent) {}
    int enters = 0;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
            ++enters;
            return true;
        }
        return CCustChildDialog::PreTranslateMessage(receiver, event);
    }
};

// The skinned window under test: a top-level skinned dialog, or a borderless skinned pop-up.
std::unique_ptr<QDialog> makeOwner(bool topLevelDialog) {
    std::unique_ptr<QDialog> owner;
    if (topLevelDialog)
        owner = std::make_unique<CCustDialog>(100);
    else
        owner = std::make_unique<CCustChildDialog>(200);
    owner->resize(400, 300);
    return owner;
}

// A dialog of the owner with a line edit: Enter there is the edit's, Escape the dialog's.
std::function<bool()> keyInADialogOf(QDialog& owner, Qt::Key key) {
    auto* box = new QDialog(&owner);
    auto* edit = new QLineEdit(box);
    auto spy = key == Qt::Key_Escape ? std::make_shared<QSignalSpy>(box, &QDialog::rejected)
                                     : std::make_shared<QSignalSpy>(edit, &QLineEdit::returnPressed);
    box->show();
    QTest::keyClick(edit, key);
    return [spy] { return spy->count() == 1; };
}

TEST(SkinnedKeys, KeysOfAnotherWindowReachIt) {
    struct Case {
        const char* name;
        // Builds what the key is for below the owner, shows it and says whether the key reached it.
        std::function<std::function<bool()>(QDialog& owner)> build;
    };
    const Case cases[] = {
        {"Enter in a dialog of the window", [](QDialog& owner) { return keyInADialogOf(owner, Qt::Key_Return); }},
        {"Escape in a dialog of the window", [](QDialog& owner) { return keyInADialogOf(owner, Qt::Key_Escape); }},
        {"Enter in a skinned panel with keys of its own",
         [](QDialog& owner) -> std::function<bool()> {
             auto* panel = new EnterTakingPanel(&owner);
             panel->setGeometry(10, 40, 300, 200);
             auto* edit = new QLineEdit(panel);
             owner.show();
             panel->show();
             // The owner watches its descendants once it is shown: its filter is the newest.
             QTest::keyClick(edit, Qt::Key_Return);
             return [panel] { return panel->enters == 1; };
         }},
        {"Enter in a control moved into another window",
         [](QDialog& owner) -> std::function<bool()> {
             auto* edit = new QLineEdit(&owner);
             owner.show();
             auto* other = new QWidget(&owner, Qt::Window);
             edit->setParent(other);
             auto spy = std::make_shared<QSignalSpy>(edit, &QLineEdit::returnPressed);
             other->show();
             QTest::keyClick(edit, Qt::Key_Return);
             return [spy] { return spy->count() == 1; };
         }},
    };
    for (const bool topLevelDialog : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (topLevelDialog ? " (skinned dialog)" : " (skinned pop-up)"));
            std::unique_ptr<QDialog> owner = makeOwner(topLevelDialog);
            owner->show();
            const std::function<bool()> reached = c.build(*owner);
            EXPECT_TRUE(reached());
            EXPECT_TRUE(owner->isVisible());
        }
    }
}

TEST(SkinnedKeys, OwnControlsStillLoseEscapeAndEnter) {
    for (const bool topLevelDialog : {true, false}) {
        SCOPED_TRACE(topLevelDialog ? "skinned dialog" : "skinned pop-up");
        std::unique_ptr<QDialog> owner = makeOwner(topLevelDialog);
        auto* edit = new QLineEdit(owner.get());
        QSignalSpy returned(edit, &QLineEdit::returnPressed);
        QSignalSpy rejected(owner.get(), &QDialog::rejected);
        owner->show();
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
        EXPECT_EQ(returned.count(), 0);
        EXPECT_EQ(rejected.count(), 0);
        EXPECT_TRUE(owner->isVisible());
    }
}

} // namespace
