#include "platform/tray.h"
#include "platform/ui.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

TEST(DlgItem, FindsControlsByTheirIdAtAnyDepth) {
    QWidget dialog;
    auto* label = new QLabel(&dialog);
    auto* inner = new QWidget(&dialog);
    auto* deep = new QLabel(inner);
    platform::SetDlgItemId(label, 1124);
    platform::SetDlgItemId(deep, 7);
    EXPECT_EQ(platform::DlgItem(&dialog, 1124), label);
    EXPECT_EQ(platform::DlgItem(&dialog, 7), deep);
    EXPECT_EQ(platform::DlgItem(&dialog, 8), nullptr);
    EXPECT_EQ(platform::DlgItemId(inner), -1);
    EXPECT_EQ(platform::DlgItem(nullptr, 7), nullptr);
}

TEST(SystemTray, WithoutATrayEveryCallFailsHarmlessly) {
    auto tray = platform::createSystemTrayIcon();
    if (tray->IsAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    EXPECT_FALSE(tray->Add(QIcon(), QStringLiteral("tip")));
    EXPECT_FALSE(tray->SetTip(QStringLiteral("tip")));
    EXPECT_FALSE(tray->Remove());
}
