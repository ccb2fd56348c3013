/*
 * Stacks two user cards in a child dialog and cuts the strip between them out of the window's
 * shape. The constructor only makes the card objects; their windows come in OnInitDialog, and each
 * resize lays them out again and renews the mask.
 */
#include "directory/member_info.h"

#include "core/qn_utility_drawing.h"

#include <QPainter>
#include <QWidget>

namespace {

class BlankUserCard : public IUserCard {
public:
    // The panel drops its cards before its base class deletes the child widgets. If the window is
    // gone already, the QPointer is null and the delete does nothing.
    ~BlankUserCard() override { delete m_window.data(); }
    QWidget* Window() const override { return m_window.data(); }
    void Create(QWidget* parent) override {
        m_window = new QWidget(parent);
        m_window->setAutoFillBackground(true);
        QPalette pal = m_window->palette();
        pal.setColor(QPalette::Window, Qt::white);
        m_window->setPalette(pal);
    }
    void ShowUser(int) override {}

private:
    QPointer<QWidget> m_window;
};

std::unique_ptr<IUserCard> cardOf(const CMemberInfo::CardFactory& factory) {
    // An empty std::function would throw when called; a factory returning null also ends in the
    // blank card.
    std::unique_ptr<IUserCard> card = factory ? factory() : nullptr;
    return card ? std::move(card) : CMemberInfo::BlankCard();
}

} // namespace

std::unique_ptr<IUserCard> CMemberInfo::BlankCard() {
    return std::make_unique<BlankUserCard>();
}

CMemberInfo::CMemberInfo(const CardFactory& makeCard, QWidget* parent)
    : CCustChildDialog(269, parent), m_upper(cardOf(makeCard)), m_lower(cardOf(makeCard)) {
    Q_ASSERT(makeCard);
    SetMargins(1, 1, 1, 1);
}

CMemberInfo::~CMemberInfo() = default;

bool CMemberInfo::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    for (IUserCard* card : {m_upper.get(), m_lower.get()}) {
        if (!card->Window())
            card->Create(this);
        if (QWidget* w = card->Window())
            w->show();
    }
    FitHostedChild();
    ApplyWindowRegion(nullptr);
    return true;
}

void CMemberInfo::resizeEvent(QResizeEvent* event) {
    CCustChildDialog::resizeEvent(event);
    // The shape follows the size at once, not only at the next paint.
    FitHostedChild();
    ApplyWindowRegion(nullptr);
}

void CMemberInfo::ShowUsers(int peerUid, int ownUid) {
    m_upper->ShowUser(peerUid);
    m_lower->ShowUser(ownUid);
}

void CMemberInfo::FitHostedChild() {
    const int w = width(), h = height();
    // With h = 101 the upper card covers rows 0 to 47 and the lower rows 52 to 100, so CardRegion
    // must cut rows 48 to 51.
    if (QWidget* upper = m_upper->Window())
        upper->setGeometry(0, 0, w, std::max(0, h / 2 - 2));
    if (QWidget* lower = m_lower->Window())
        lower->setGeometry(0, h / 2 + 2, w, std::max(0, h - (h / 2 + 2)));
}

QRegion CMemberInfo::CardRegion() const {
    const int w = width(), h = height();
    return QRegion(rect()) - QRegion(0, h / 2 - 2, w, 4);
}

void CMemberInfo::ApplyWindowRegion(QPainter*) {
    const QRegion region = CardRegion();
    // Without this test, a call made during a paint would request the next paint, endlessly.
    if (mask() != region) {
        setMask(region);
        update();
    }
}
