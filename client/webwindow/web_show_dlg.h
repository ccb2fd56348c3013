#pragma once

// The page panel of the navigation web window: one web view over the whole panel but a
// one-pixel margin.

#include "skin/cust_child_dialog.h"
#include "webview/view_context.h"

#include <QString>

class CWebHtmlView;

class CWebShowDlg : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 127;
    static constexpr int kViewPlaceId = 1071;

    // The page's view is made with `views`.
    CWebShowDlg(ViewContext views, QWidget* parent);
    ~CWebShowDlg() override;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void Navigate(const QString& url);
    CWebHtmlView* View() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ViewContext m_views;
    CWebHtmlView* m_view = nullptr;
};
