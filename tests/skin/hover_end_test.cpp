// Where the hover of each kind of control ends: the pointer leaving it (off the window or onto a
// neighbour), the control hiding, its window hiding while the pointer rests. No timer runs for
// the hover at any point, so a pointer resting on a control wakes nothing; the hover look still
// shows while the pointer is over a shown control.

#include "platform/timers.h"
#include "skin/cust_dialog.h"
#include "skin/draw_button.h"
#include "skin/menu_btn.h"
#include "skin/png_button.h"
#include "skin/skin_btn.h"
#include "skin/small_controls.h"
#include "skin/top_button.h"
#include "support/wait.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

// Named: the suite is built as one unit, beside other files' helpers of the same names.
namespace hover_end {

// Far from every window of the test.
const QPoint kAway(-500, -500);

// One control in its window, as a kind builds it.
struct Stage {
    std::unique_ptr<QWidget> window;
    // What hides for "the control hides"; the window itself for a control drawn by the window.
    QWidget* control = nullptr;
    // Where the control is, in window coordinates.
    QRect area;
    std::function<bool()> hovering;
};

// A plain child beside the control, without mouse tracking of its own.
constexpr QRect kNeighbour(150, 60, 40, 30);

QWidget* addNeighbour(QWidget* window) {
    auto* neighbour = new QWidget(window);
    neighbour->setGeometry(kNeighbour);
    return neighbour;
}

// A window with one owner-drawn button at (10, 10).
template <typename Button> Stage buttonStage(const std::function<void(Button*)>& setUp) {
    Stage s;
    s.window = std::make_unique<QWidget>();
    s.window->setAutoFillBackground(true);
    s.window->setGeometry(100, 100, 200, 100);
    auto* button = new Button(s.window.get());
    setUp(button);
    button->setGeometry(10, 10, 75, 29);
    addNeighbour(s.window.get());
    s.control = button;
    s.area = button->geometry();
    s.hovering = [button] { return button->Hovering() && button->State() == 1; };
    return s;
}

class CaptionDialog : public CCustDialog {
public:
    CaptionDialog() : CCustDialog(100) {
        m_centerOnInit = 0;
        setGeometry(100, 100, 400, 300);
    }
};

struct Kind {
    const char* name;
    std::function<Stage()> make;
};

const Kind kKinds[] = {
    // The sign-in button's kind.
    {"PNG button", [] { return buttonStage<CPngButton>([](CPngButton* b) { b->SetPngImages(606, 604, -1, -1); }); }},
    {"skin button",
     [] {
         return buttonStage<CSkinBtn>([](CSkinBtn* b) {
             b->setText(QStringLiteral("Skin"));
             b->SetStateBackground(1);
         });
     }},
    {"draw button",
     [] {
         return buttonStage<CDrawButton>([](CDrawButton* b) {
             b->SetPngImages(866, 866, 866, 479);
             b->setText(QStringLiteral("Draw"));
         });
     }},
    {"top button", [] { return buttonStage<CTopButton>([](CTopButton* b) { b->setText(QStringLiteral("Top")); }); }},
    // The floating status window's buttons.
    {"menu button",
     [] {
         return buttonStage<CMenuBtn>([](CMenuBtn* b) {
             b->SetPngImages(775, 775, 775, 775);
             b->SetStateBackground(1);
             b->setText(QStringLiteral("3"));
         });
     }},
    {"link",
     [] {
         Stage s;
         s.window = std::make_unique<QWidget>();
         s.window->setGeometry(100, 100, 200, 100);
         auto* link = new CStaticLink(QStringLiteral("https://example.invalid/"), false, s.window.get());
         link->setText(QStringLiteral("a link to follow"));
         link->setGeometry(10, 10, 120, 20);
         addNeighbour(s.window.get());
         s.control = link;
         s.area = link->geometry();
         s.hovering = [link] { return link->IsHovering() && link->CurrentColour() == CStaticLink::kHover; };
         return s;
     }},
    // A button the window's frame draws: the close button of every skinned window.
    {"caption button",
     [] {
         Stage s;
         auto dialog = std::make_unique<CaptionDialog>();
         CaptionDialog* d = dialog.get();
         addNeighbour(d);
         s.window = std::move(dialog);
         s.control = d;
         s.area = QRect(400 - 42, 0, 42, 20);
         s.hovering = [d] { return d->CloseButton().State() == 1; };
         return s;
     }},
};

// How a hover ends while the pointer rests.
enum class End { PointerLeavesTheWindow, PointerMovesOntoANeighbour, ControlHides, WindowHides };

const struct {
    End end;
    const char* name;
} kEnds[] = {
    {End::PointerLeavesTheWindow, "the pointer leaves the window"},
    {End::PointerMovesOntoANeighbour, "the pointer moves onto a neighbour"},
    {End::ControlHides, "the control hides"},
    {End::WindowHides, "the window hides"},
};

void pointerTo(const QPoint& global) {
    QCursor::setPos(global);
    QCoreApplication::processEvents();
}

QImage shot(QWidget* window, const QRect& area) {
    return window->grab(area).toImage();
}

TEST(HoverEnd, EachKindShowsItsHoverWhileThePointerRestsAndEndsItWithoutATimer) {
    for (const Kind& kind : kKinds) {
        for (const auto& e : kEnds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + e.name);
            // Every timer set from here on runs on this clock: one the hover set would be seen.
            platform::ManualClock clock;
            pointerTo(kAway);
            Stage s = kind.make();
            if (e.end == End::ControlHides && s.control == s.window.get())
                continue; // the window's own hiding, the row below
            s.window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window.get()));
            const QImage normal = shot(s.window.get(), s.area);
            ASSERT_FALSE(s.hovering());

            // The pointer comes to rest on the control: its hover look shows, and stays while the
            // pointer rests, with nothing polling for its end.
            pointerTo(s.window->mapToGlobal(s.area.center()));
            ASSERT_TRUE(waitUntil([&] { return s.hovering(); }, 2000)) << "no hover on enter";
            EXPECT_NE(shot(s.window.get(), s.area), normal) << "the hover look does not show";
            EXPECT_EQ(clock.Armed(), 0) << "a timer runs while the pointer rests on the control";
            clock.Advance(5000);
            EXPECT_TRUE(s.hovering()) << "the hover ended with the pointer still on the control";

            switch (e.end) {
            case End::PointerLeavesTheWindow:
                pointerTo(kAway);
                break;
            case End::PointerMovesOntoANeighbour:
                pointerTo(s.window->mapToGlobal(kNeighbour.center()));
                break;
            case End::ControlHides:
                s.control->hide();
                break;
            case End::WindowHides:
                s.window->hide();
                break;
            }
            // Ended on the notice itself: the clock does not move.
            EXPECT_TRUE(waitUntil([&] { return !s.hovering(); }, 2000)) << "the hover outlived its end";
            EXPECT_EQ(clock.Armed(), 0) << "a timer runs after the hover ended";
            if (e.end == End::PointerLeavesTheWindow || e.end == End::PointerMovesOntoANeighbour) {
                EXPECT_EQ(shot(s.window.get(), s.area), normal) << "the hover look stays";
            }
            pointerTo(kAway);
        }
    }
}

} // namespace hover_end
