/*
 * Checks where the search pop-up is placed for a given main window and available screen area,
 * using plain rectangles and no real window.
 */
#include "directory/search_result_dlg.h"

#include <QRect>
#include <gtest/gtest.h>

namespace {

TEST(SearchPopupPlace, OverTheDirectoryAreaAndInsideTheAvailableScreen) {
    const QRect screen(0, 0, 1280, 1024);
    const struct {
        const char* name;
        QRect mainWindow, available, popup;
    } rows[] = {
        {"on the screen", {20, 100, 300, 650}, screen, {23, 246, 294, 459}},
        {"right edge off the screen", {1100, 100, 300, 650}, screen, {986, 246, 294, 459}},
        {"left edge off the screen", {-200, 100, 300, 650}, screen, {0, 246, 294, 459}},
        {"bottom off the screen", {20, 600, 300, 650}, screen, {23, 565, 294, 459}},
        {"taller than the area below a panel", {20, 0, 300, 900}, {0, 30, 1280, 500}, {23, 30, 294, 500}},
        {"wider than the screen", {0, 100, 1400, 650}, screen, {0, 246, 1280, 459}},
        {"on a second screen", {1300, 100, 300, 650}, {1280, 0, 1920, 1080}, {1303, 246, 294, 459}},
        {"no screen known", {-50, 100, 300, 650}, {}, {-47, 246, 294, 459}},
    };
    // Unclamped, the pop-up is the main window moved by (3, 146) and reduced by 6 by 191. At x
    // 1100 that would start at 1103, so it shifts to 1280 - 294 = 986. An oversized one shrinks to
    // the screen; an empty screen skips the clamping.
    for (const auto& row : rows)
        EXPECT_EQ(CSearchResultDlg::DirectoryArea(row.mainWindow, row.available), row.popup) << row.name;
}

} // namespace
