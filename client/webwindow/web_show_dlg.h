#pragma once

// The page panel of the navigation web window: one web view over the whole panel but a
// one-pixel margin.

#include "skin/cust_child_dialog.h"

#include <QString>

class CWebHtmlView;

class CWebShowDlg : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 127;
    static constexpr int kViewPlaceId = 1071;

    explicit CWebShowDlg(QWidget* parent);
    ~CWebShowDlg() override;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void Navigate(const QString& url);
    CWebHtmlView* View() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CWebHtmlView* m_view = nullptr;
};
