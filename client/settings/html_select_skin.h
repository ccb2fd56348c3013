#pragma once

// The skin chooser's page: eight picture skins and 24 plain-colour skins of the built-in page;
// a click hands the skin's number to the pop-up around the view.

#include "webview/kem_html_view.h"

#include <QPointer>
#include <QString>

// What the view needs of its pop-up.
class SkinChooser {
public:
    virtual ~SkinChooser() = default;
    virtual void OnSkinChosen(int skin) = 0;
    virtual void OnViewFocusLost() {}
};

// The pop-up's part of a choice: it keeps the number and, for a real skin, tells the main window
// (NOTIFY_SKIN_CHOSEN with the pop-up as lParam) through the event target it was made with.
class SkinChoice : public SkinChooser {
public:
    explicit SkinChoice(QObject* mainWindow) : m_mainWindow(mainWindow) {}
    void OnSkinChosen(int skin) override;
    int m_skin = 0;

private:
    QPointer<QObject> m_mainWindow;
};

class CHtmlSelectSkin : public CKemHtmlView {
public:
    static constexpr int kPageId = 666;

    explicit CHtmlSelectSkin(ViewContext context, QWidget* parent = nullptr, SkinChooser* chooser = nullptr);

    void SetChooser(SkinChooser* chooser) { m_chooser = chooser; }
    // The page's call: the text read as a decimal number.
    void OnSelectSkin(const QString& text);

protected:
    void OnInitialUpdate() override;

private:
    SkinChooser* m_chooser = nullptr;
};
