// Pictures of the toolkit's widgets for a person to look at: run with VANTREL_SCREENSHOTS set to
// a folder (under xvfb-run for a real X server, or offscreen).

#include "core/qn_utility_drawing.h"
#include "core/qn_utility_language.h"
#include "directory/member_info.h"
#include "skin/draw_button.h"
#include "skin/picture_grids.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "skin/theme_images.h"
#include "skin/top_button.h"
#include "skin/tree_ctrl_bt.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Gives an empty string when the variable is not set, which is what makes the test skip itself.
QString folder() {
    return QString::fromLocal8Bit(qgetenv("VANTREL_SCREENSHOTS"));
}

// Parks the cursor far outside first, so that coming back is a real entry into the widget even if
// the pointer was already there. Both a synthetic move and the real cursor are used, so code that
// follows events and code that asks for the cursor position agree.
void hover(QWidget* w) {
    QCursor::setPos(QPoint(-500, -500));
    QCoreApplication::processEvents();
    const QPoint at(w->width() / 2, w->height() / 2);
    QTest::mouseMove(w, at);
    QCursor::setPos(w->mapToGlobal(at));
    QCoreApplication::processEvents();
}

// One button in one state, on a light panel, as the user sees it.
QImage buttonInState(const std::function<COwnerDrawButton*(QWidget*)>& make, int state, QColor panel) {
    // The panel is local and owns the button, so both go away on return; only the grabbed image, a
    // value, is handed back.
    QWidget parent;
    parent.resize(120, 44);
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, panel);
    parent.setPalette(pal);
    COwnerDrawButton* b = make(&parent);
    parent.show();
    // State 1 is hovered, 2 pressed and 3 disabled; 0 takes no branch and shows the button at
    // rest.
    if (state == 1)
        hover(b);
    else if (state == 2)
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() / 2));
    else if (state == 3)
        b->setEnabled(false);
    QCoreApplication::processEvents();
    const QImage shot = parent.grab().toImage();
    // Released only after the grab, since letting go earlier would lose the pressed look; the
    // press is then ended before the button is destroyed.
    if (state == 2)
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(b->width() / 2, b->height() / 2));
    return shot;
}

} // namespace

TEST(WidgetScreenshots, SavedWhenAsked) {
    if (folder().isEmpty())
        GTEST_SKIP() << "VANTREL_SCREENSHOTS not set";
    // The folder must already exist: nothing here creates it, and saving into a missing one fails
    // the checks below.
    const QString out = folder() + "/";

    // Skin buttons need bitmap faces: small ones drawn here, magenta marking the transparent parts.
    QTemporaryDir faces;
    const QColor faceColours[4] = {QColor(0xE8, 0xF1, 0xFB), QColor(0xCF, 0xE3, 0xF8), QColor(0xA9, 0xCB, 0xF0),
                                   QColor(0xE0, 0xE0, 0xE0)};
    QString facePaths[4];
    for (int i = 0; i < 4; ++i) {
        QImage img(16, 16, QImage::Format_RGB32);
        img.fill(qRgb(255, 0, 255));
        QPainter p(&img);
        p.setBrush(faceColours[i]);
        p.setPen(QColor(0x1F, 0x5F, 0xA8));
        p.drawEllipse(QRect(1, 1, 13, 13));
        // The painter has to be finished before the image is written to disk.
        p.end();
        facePaths[i] = faces.filePath(QStringLiteral("f%1.bmp").arg(i));
        img.save(facePaths[i], "BMP");
    }

    // One kind of button: the name becomes part of the file name, the panel colour is painted
    // behind it, and make creates a fresh button as a child of the given panel. It is called once
    // per state, so no state carries over into the next picture.
    struct Family {
        const char* name;
        QColor panel;
        std::function<COwnerDrawButton*(QWidget*)> make;
    };
    const Family families[] = {
        {"png_button", QColor(0xED, 0xF8, 0xFE),
         [](QWidget* p) {
             auto* b = new CPngButton(p);
             b->setGeometry(20, 8, 75, 29);
             b->SetPngImages(479, 494, 494, 479);
             b->setText(QStringLiteral("确定"));
             return b;
         }},
        {"skin_btn", QColor(0xED, 0xF8, 0xFE),
         [&](QWidget* p) {
             auto* b = new CSkinBtn(p);
             b->setGeometry(10, 8, 100, 26);
             // The paths are reached by reference, and the temporary folder holding the files
             // lives until the test ends, so they are still there whenever a button is made.
             b->SetImageFiles(facePaths[0], facePaths[1], facePaths[2], facePaths[3]);
             b->SetStateBackground(1);
             b->SetTextCentered(0);
             b->setText(QStringLiteral("查找记录"));
             return b;
         }},
        {"skin_color_btn", QColor(0xED, 0xF8, 0xFE),
         [](QWidget* p) {
             auto* b = new CSkinColorBtn(p);
             b->setGeometry(50, 12, 20, 20);
             b->SetColor(0x3C3CE0);
             return b;
         }},
        {"draw_button", QColor(0xED, 0xF8, 0xFE),
         [](QWidget* p) {
             auto* b = new CDrawButton(p);
             b->setGeometry(10, 6, 100, 32);
             b->SetPngImages(866, 866, 866, 479);
             b->setText(QStringLiteral("设置"));
             return b;
         }},
        {"top_button", QColor(0x2F, 0x7B, 0xD0),
         [](QWidget* p) {
             auto* b = new CTopButton(p);
             b->setGeometry(10, 7, 100, 30);
             b->SetPngImage(876, 876, 876, 876);
             b->setText(QStringLiteral("组织机构"));
             b->SetTextColors(0xFFFFFF, 0);
             return b;
         }},
    };
    for (const Family& f : families) {
        // The image starts with undefined contents; four shots of 120 by 44 at x = 0, 120, 240 and
        // 360 cover it completely.
        QImage strip(4 * 120, 44, QImage::Format_ARGB32);
        QPainter p(&strip);
        for (int state = 0; state < 4; ++state)
            p.drawImage(120 * state, 0, buttonInState(f.make, state, f.panel));
        p.end();
        // Gives one file per family, such as png_button_states.png.
        EXPECT_TRUE(strip.save(out + f.name + "_states.png")) << f.name;
    }

    // A directory tree with a hovered and a selected row.
    {
        QWidget window;
        window.resize(260, 220);
        auto* tree = new CTreeCtrlBT(&window);
        tree->setGeometry(0, 0, 260, 220);
        tree->SetImageListAttached(true);
        // Keeps the selected band in the picture even if the tree does not have the focus.
        tree->SetShowSelectionAlways(true);
        tree->LoadItemBitmaps(259, 331);
        auto* unit = new QTreeWidgetItem(tree, {QStringLiteral("沃澜科技")});
        CTreeCtrlBT::SetItemImage(unit, 0);
        const char* departments[] = {"行政部", "研发中心", "市场部"};
        const char* people[] = {"张三", "李四", "王五"};
        QTreeWidgetItem* pick = nullptr;
        for (int d = 0; d < 3; ++d) {
            auto* dept = new QTreeWidgetItem(unit, {QString::fromUtf8(departments[d])});
            CTreeCtrlBT::SetItemImage(dept, 1);
            // The middle department gets three people and the others one each.
            for (int u = 0; u < (d == 1 ? 3 : 1); ++u) {
                auto* user = new QTreeWidgetItem(dept, {QString::fromUtf8(people[u])});
                // The image index runs 2, 3, 6 for the first, second and third person, so the
                // large department shows three different icons.
                CTreeCtrlBT::SetItemImage(user, u == 2 ? 6 : 2 + u);
                // Keeps the first person added and ignores later ones; that row is selected
                // further down.
                pick = pick ? pick : user;
            }
        }
        auto* groups = new QTreeWidgetItem(tree, {QStringLiteral("我的群组")});
        CTreeCtrlBT::SetItemImage(groups, 4);
        tree->expandAll();
        window.show();
        tree->setCurrentItem(pick);
        QCursor::setPos(QPoint(-500, -500));
        // Asked for after the items are expanded and the window is shown, when the row has its
        // final place.
        const QRect row = tree->visualItemRect(groups);
        QTest::mouseMove(tree->viewport(), row.center());
        // Lets the move reach the tree so the hovered row is drawn in the grab that follows.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(out + "tree.png"));
    }

    // Both grids and the member panel, with the program's theme and the Chinese texts.
    {
        // The folder comes first because the theme's picture path is built from it. The theme is
        // not reset here, so it is still in force for the member panel below.
        ThemeState::Instance().SetProgramFolder(QCoreApplication::applicationDirPath() + "/../bin/");
        ThemeState::Instance().ApplyTheme(1);
        ThemeState::Instance().InitTheme(1);
        // The stored lines are emptied whenever the file name changes, here and again at the end,
        // so lines from one language file do not stay beside the name of another.
        g_arrIniLines.clear();
        g_strLangFile = QCoreApplication::applicationDirPath() + "/../bin/Language/Multi_chs.ini";
        QWidget owner;
        CIconMenu menu(&owner);
        menu.m_anchor = QPoint(700, 50);
        // Anchor and picture ids are filled in before show(), so the grid has its contents when it
        // appears.
        menu.m_pictureIds = {616, 617, 618, 619, 620};
        menu.show();
        EXPECT_TRUE(menu.grab().save(out + "icon_menu.png"));
        CFace face(&owner);
        face.m_anchor = QPoint(700, 560);
        // Adds 90 consecutive ids, 21100 to 21189.
        for (int i = 0; i < 90; ++i)
            face.m_pictureIds << 21100 + i;
        face.show();
        EXPECT_TRUE(face.grab().save(out + "face.png"));
        g_arrIniLines.clear();
        g_strLangFile.clear();
    }
    {
        QWidget chat;
        chat.resize(240, 420);
        chat.setAutoFillBackground(true);
        QPalette pal = chat.palette();
        pal.setColor(QPalette::Window, QColor(0x2F, 0x7B, 0xD0));
        chat.setPalette(pal);
        auto* panel = new CMemberInfo(&CMemberInfo::BlankCard, &chat);
        // Ends at x = 230 and y = 411, inside the 240 by 420 chat window, so the grab holds the
        // whole panel.
        panel->setGeometry(10, 10, 220, 401);
        chat.show();
        // Asks for the panel itself as well, so the picture does not depend on it appearing along
        // with its parent.
        panel->show();
        EXPECT_TRUE(chat.grab().save(out + "member_panel.png"));
    }
}
