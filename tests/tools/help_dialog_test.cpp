// Help on F1: which context a request asks for, and that a request without one is left alone.

#include "tools/help_dialog.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(HelpDialog, ContextIsTheRequestsElseTheHelpIdAboveTheResourceBase) {
    struct Case {
        uint32_t lParam;
        int helpId;
        uint32_t context;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{7, 0, 7}, Case{7, 209, 7}, Case{0, 209, 0x200D1}}) {
        SCOPED_TRACE(c.lParam);
        SCOPED_TRACE(c.helpId);
        EXPECT_EQ(HelpContext(c.lParam, c.helpId), c.context);
    }
}

TEST(HelpDialog, OnlyARequestWithAContextOpensTheHelp) {
    std::vector<uint32_t> opened;
    const auto saved = HelpFileOpener();
    HelpFileOpener() = [&](uint32_t context) { opened.push_back(context); };
    HelpDialog dialog(0, nullptr);
    EXPECT_FALSE(dialog.OnCommandHelp(0));
    EXPECT_TRUE(dialog.OnCommandHelp(42));
    dialog.m_nIDHelp = 300;
    EXPECT_TRUE(dialog.OnCommandHelp(0));
    // A page has no help id of its own: F1 there asks for nothing.
    CHelpPage page;
    page.show();
    QTest::keyClick(&page, Qt::Key_F1);
    EXPECT_TRUE(page.OnCommandHelp(5));
    HelpFileOpener() = saved;
    EXPECT_EQ(opened, (std::vector<uint32_t>{42, 300 + 0x20000, 5}));
}

} // namespace
