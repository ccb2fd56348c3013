// The new-folder dialog: which names it takes (trailing blanks dropped), which it refuses and
// what it says then, its keys, and F1's help context.

#include "platform/ui.h"
#include "skin/cust_dialog.h"
#include "tools/new_dir_dlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Refusal messages go into a list instead of a box, so a test can run on and compare them. The
// callback captures this, so a Dialog has to stay where it was built. Showing the dialog first
// gives the isVisible() checks their meaning: hidden afterwards means it was closed.
struct Dialog {
    Dialog() {
        dlg.m_showMessage = [this](const QString& text) { messages << text; };
        dlg.show();
    }
    QLineEdit* edit() const { return qobject_cast<QLineEdit*>(platform::DlgItem(&dlg, CNewDirDlg::IDC_EDIT_NAME)); }
    void type(const QString& text) const { edit()->setText(text); }
    CNewDirDlg dlg;
    QStringList messages;
};

const QString kEmpty = QStringLiteral("请输入文件夹名称");
// Compared as a whole, so the line break and tab before the signs count too.
const QString kForbidden = QStringLiteral("文件夹名称不能包含下列字符：\n\t<>:/\\|*?");

TEST(NewDirDlg, OkTakesUsableNamesAndRefusesTheOthersWithTheirReason) {
    struct Case {
        QString typed;
        QString message; // empty: accepted
        QString name;    // what an accepted name becomes
    };
    // Blanks go before the dots are judged: ".. " becomes ".." and is refused with the same text
    // as an empty name, while "..." passes. Only the end is trimmed, so "  x  " keeps its two
    // leading blanks.
    const Case cases[] = {
        {QString(), kEmpty, {}},
        {QStringLiteral("   "), kEmpty, {}},
        {QStringLiteral("\t \t"), kEmpty, {}},
        {QStringLiteral("."), kEmpty, {}},
        {QStringLiteral(".."), kEmpty, {}},
        {QStringLiteral(".. "), kEmpty, {}},
        {QStringLiteral("a:b"), kForbidden, {}},
        {QStringLiteral("a/b"), kForbidden, {}},
        {QStringLiteral("a*"), kForbidden, {}},
        {QStringLiteral("a\\b"), kForbidden, {}},
        {QStringLiteral("<a>"), kForbidden, {}},
        {QStringLiteral("a|b"), kForbidden, {}},
        {QStringLiteral("a?"), kForbidden, {}},
        {QStringLiteral("a.b"), {}, QStringLiteral("a.b")},
        {QStringLiteral("..."), {}, QStringLiteral("...")},
        {QStringLiteral("  x  "), {}, QStringLiteral("  x")},
        {QStringLiteral("报告 2024"), {}, QStringLiteral("报告 2024")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A new dialog for each case, so no message or result carries over from the one before.
        Dialog d;
        d.type(c.typed);
        d.dlg.OnOK();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(d.messages.isEmpty());
            EXPECT_EQ(d.dlg.result(), IDOK);
            EXPECT_FALSE(d.dlg.isVisible());
            EXPECT_EQ(d.dlg.m_strName, c.name);
        } else {
            // Comparing the whole list also proves that the refusal was told just once.
            EXPECT_EQ(d.messages, QStringList{c.message});
            EXPECT_TRUE(d.dlg.isVisible()) << "a refused name must leave the dialog open";
        }
    }
}

TEST(NewDirDlg, OffersItsDefaultNameSelected) {
    Dialog d;
    EXPECT_EQ(d.dlg.windowTitle(), QStringLiteral("新建文件夹"));
    EXPECT_EQ(d.edit()->text(), QStringLiteral("新建文件夹"));
    EXPECT_EQ(d.edit()->selectedText(), QStringLiteral("新建文件夹"));
    d.dlg.OnOK();
    EXPECT_EQ(d.dlg.result(), IDOK);
    EXPECT_EQ(d.dlg.m_strName, QStringLiteral("新建文件夹"));
}

TEST(NewDirDlg, EnterIsOkAndEscapeIsCancel) {
    {
        Dialog d;
        d.type(QStringLiteral("x"));
        // Return is the main key and Enter the keypad's; the two blocks cover one each.
        QTest::keyClick(d.edit(), Qt::Key_Return);
        EXPECT_EQ(d.dlg.result(), IDOK);
        EXPECT_EQ(d.dlg.m_strName, QStringLiteral("x"));
    }
    {
        Dialog d;
        d.type(QStringLiteral("a:b"));
        QTest::keyClick(d.edit(), Qt::Key_Enter);
        EXPECT_EQ(d.messages, QStringList{kForbidden});
        EXPECT_TRUE(d.dlg.isVisible());
        // The forbidden "a:b" is still in the field here, so a check on cancel would add a second
        // message.
        QTest::keyClick(d.edit(), Qt::Key_Escape);
        EXPECT_EQ(d.dlg.result(), IDCANCEL);
        EXPECT_FALSE(d.dlg.isVisible());
        EXPECT_EQ(d.messages.size(), 1) << "Cancel checks nothing";
    }
    {
        Dialog d;
        qobject_cast<QPushButton*>(platform::DlgItem(&d.dlg, IDCANCEL))->click();
        EXPECT_EQ(d.dlg.result(), IDCANCEL);
    }
}

TEST(NewDirDlg, F1AsksForTheHelpAtTheTemplatesContext) {
    std::vector<uint32_t> contexts;
    const auto saved = HelpFileOpener();
    // The opener is shared beyond this test and the lambda refers to the local list, so the saved
    // one must be put back before the test returns.
    HelpFileOpener() = [&](uint32_t context) { contexts.push_back(context); };
    {
        Dialog d;
        QTest::keyClick(d.edit(), Qt::Key_F1);
        EXPECT_TRUE(d.dlg.isVisible());
    }
    HelpFileOpener() = saved;
    // One request only, with context 209 + 131072 = 131281 (0x200D1).
    EXPECT_EQ(contexts, std::vector<uint32_t>{209 + 0x20000});
}

} // namespace
