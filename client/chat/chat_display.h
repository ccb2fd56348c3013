#pragma once

// The message area of a conversation window: one browser view showing the display page, to
// which every message and block of the conversation is appended.

#include "skin/cust_child_dialog.h"

#include <QString>
#include <QStringList>

class CChatDisplayHtmlView;

class CChatDisplay : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 113;
    static constexpr int kViewPlaceId = 1019;

    explicit CChatDisplay(QWidget* parent = nullptr);
    ~CChatDisplay() override;

    bool OnInitDialog() override;

    // Loads the display page again, empty.
    void ReloadPage();
    // Adds the fragment at the end of the page and scrolls to it. Fragments given before the page
    // has loaded are added, in order, once it has.
    void AppendToDisplay(const QString& html);
    void ShowNotice(const QString& text);
    void SetImageSource(const QString& elementId, const QString& source);

    CChatDisplayHtmlView* View() const { return m_view; }
    bool IsPageLoaded() const { return m_loaded; }

private:
    void onPageLoaded();

    CChatDisplayHtmlView* m_view = nullptr;
    QStringList m_waiting;
    bool m_loaded = false;
};
