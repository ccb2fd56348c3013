#pragma once

// Side panel of a one-to-one chat: the partner's user card above, the signed-in user's own card
// below, with a 4 px gap through which whatever lies behind the panel shows.

#include "skin/cust_child_dialog.h"

#include <functional>
#include <memory>

class QWidget;

// What the panel needs of a user card: its window, created once with the panel as parent, and
// filled for one user.
class IUserCard {
public:
    virtual ~IUserCard() = default;
    virtual QWidget* Window() const = 0; // null until created
    virtual void Create(QWidget* parent) = 0;
    virtual void ShowUser(int uid) = 0;
    // Puts the card's lines on the clipboard; a blank card has none.
    virtual void OnCopyCard() {}
    // Asks again whether the user shown is online: the session heard that the user came or went.
    virtual void RefreshOnlineState() {}
};

class CMemberInfo : public CCustChildDialog {
    Q_OBJECT
public:
    // The office tools' user card in the program.
    using CardFactory = std::function<std::unique_ptr<IUserCard>()>;
    // A white card that shows nobody.
    static std::unique_ptr<IUserCard> BlankCard();

    // Both cards are made with `makeCard`; a blank card stands where it makes none.
    explicit CMemberInfo(const CardFactory& makeCard, QWidget* parent = nullptr);
    ~CMemberInfo() override;

    bool OnInitDialog() override;
    void ShowUsers(int peerUid, int ownUid);

    void FitHostedChild() override;
    void ApplyWindowRegion(QPainter* painter) override;
    void OnDrawForeground(QPainter*) override {}

    IUserCard* UpperCard() const { return m_upper.get(); }
    IUserCard* LowerCard() const { return m_lower.get(); }
    // The panel's shape: the client area without the strip between the cards.
    QRegion CardRegion() const;

    const QString m_caption = QStringLiteral("成员信息");

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<IUserCard> m_upper;
    std::unique_ptr<IUserCard> m_lower;
};
