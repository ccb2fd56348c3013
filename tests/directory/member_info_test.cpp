/*
 * Checks a panel that stacks two user cards with a see-through gap between them. The panel gets
 * its cards from a factory, so the tests hand in cards that log their calls, or none at all, and
 * then check geometry, painted pixels and which card received which user.
 */
#include "directory/member_info.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Records what the panel asks of its cards.
struct CardLog {
    int created = 0;
    std::vector<int> shown;
};

class RecordingCard : public IUserCard {
public:
    explicit RecordingCard(CardLog* log) : m_log(log) {}
    // The window also has a Qt parent that may delete it first. QPointer turns null in that case,
    // and deleting null does nothing.
    ~RecordingCard() override { delete m_window.data(); }
    QWidget* Window() const override { return m_window.data(); }
    void Create(QWidget* parent) override {
        ++m_log->created;
        m_window = new QWidget(parent);
        // White cards on a red host let the pixel test tell card from gap.
        m_window->setAutoFillBackground(true);
        QPalette pal = m_window->palette();
        pal.setColor(QPalette::Window, Qt::white);
        m_window->setPalette(pal);
    }
    void ShowUser(int uid) override { m_log->shown.push_back(uid); }

private:
    CardLog* m_log;
    QPointer<QWidget> m_window;
};

struct Panel {
    // Declared before host, so the logs outlive the cards, which point to them and go down with
    // the host's children.
    CardLog upper, lower;
    QWidget host;
    CMemberInfo* panel;
    explicit Panel(int height) {
        host.resize(200, 320);
        host.setAutoFillBackground(true);
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, Qt::red);
        host.setPalette(pal);
        int made = 0;
        // The counter lives in the lambda's own copy, which is why it is mutable. The first card
        // made gets the upper log and the next one the lower, so the order of creation matters.
        panel = new CMemberInfo(
            [this, made]() mutable { return std::make_unique<RecordingCard>(made++ == 0 ? &upper : &lower); }, &host);
        panel->setGeometry(10, 10, 150, height);
        panel->show();
        host.show();
    }
};

} // namespace

TEST(MemberInfo, OddHeightLeavesFourSeeThroughPixelsLowerCardTaller) {
    // Of 201 rows 4 go to the gap. The remaining 197 split into 98 above and 99 below, so the
    // lower card starts at 98 + 4 = 102.
    Panel p(201);
    const QRect upper = p.panel->UpperCard()->Window()->geometry();
    const QRect lower = p.panel->LowerCard()->Window()->geometry();
    EXPECT_EQ(upper, QRect(0, 0, 150, 98));
    EXPECT_EQ(lower, QRect(0, 102, 150, 99));
    EXPECT_EQ(lower.top() - (upper.bottom() + 1), 4);
    EXPECT_EQ(lower.height(), upper.height() + 1);

    const QImage shot = p.host.grab().toImage();
    const int x = 10 + 75;
    EXPECT_EQ(shot.pixel(x, 10 + 97), qRgb(255, 255, 255)) << "upper card's last row";
    for (int y = 98; y <= 101; ++y)
        EXPECT_EQ(shot.pixel(x, 10 + y), qRgb(255, 0, 0)) << "behind the panel shows at row " << y;
    EXPECT_EQ(shot.pixel(x, 10 + 102), qRgb(255, 255, 255)) << "lower card's first row";
    EXPECT_EQ(shot.pixel(x, 10 + 200), qRgb(255, 255, 255)) << "lower card's last row";
}

TEST(MemberInfo, ShownAgainMakesNoNewCardsShowUsersReachesBoth) {
    Panel p(240);
    EXPECT_EQ(p.upper.created, 1);
    EXPECT_EQ(p.lower.created, 1);
    p.panel->hide();
    p.panel->show();
    // Neither showing the panel again nor a repeated initialisation may build a second pair of
    // cards.
    p.panel->OnInitDialog();
    EXPECT_EQ(p.upper.created, 1);
    EXPECT_EQ(p.lower.created, 1);
    p.panel->ShowUsers(42, 7);
    EXPECT_EQ(p.upper.shown, std::vector<int>{42});
    EXPECT_EQ(p.lower.shown, std::vector<int>{7});
    EXPECT_EQ(p.panel->m_caption, QStringLiteral("成员信息"));
}

TEST(MemberInfo, StandInCardsNeedNoDirectory) {
    QWidget host;
    host.resize(200, 300);
    // A factory that makes no card: blank ones stand in.
    auto* panel = new CMemberInfo([] { return std::unique_ptr<IUserCard>(); }, &host);
    panel->setGeometry(0, 0, 180, 280);
    host.show();
    panel->show();
    ASSERT_NE(panel->UpperCard()->Window(), nullptr);
    ASSERT_NE(panel->LowerCard()->Window(), nullptr);
    panel->ShowUsers(42, 7); // no application, no records: the cards stay empty
    // (280 - 4) / 2 = 138 rows for each card.
    EXPECT_EQ(panel->UpperCard()->Window()->geometry(), QRect(0, 0, 180, 138));
}
