#include "directory/member_info.h"

#include "core/qn_utility_drawing.h"

#include <QPainter>
#include <QWidget>

namespace {

// Stands in for the user card until the office tools provide theirs: a white card.
class BlankCard : public IUserCard {
public:
    ~BlankCard() override { delete m_window.data(); }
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

CMemberInfo::CardFactory& cardFactory() {
    static CMemberInfo::CardFactory factory;
    return factory;
}

std::unique_ptr<IUserCard> makeCard() {
    if (cardFactory())
        return cardFactory()();
    return std::make_unique<BlankCard>();
}

} // namespace

void CMemberInfo::SetCardFactory(CardFactory factory) {
    cardFactory() = std::move(factory);
}

CMemberInfo::CMemberInfo(QWidget* parent) : CCustChildDialog(269, parent), m_upper(makeCard()), m_lower(makeCard()) {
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
    if (mask() != region) {
        setMask(region);
        update();
    }
}
