#pragma once

// A dialog whose face is the built-in page 138: the page's two buttons end it through the
// script bridge, "ButtonOK" with OK and "ButtonCancel" with cancel.

#include "webview/view_context.h"

#include <QDialog>

class CKemHtmlView;

class CDhtmlCard : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 137;
    static constexpr int kPageId = 138;

    // Its page's view is made with `views`.
    explicit CDhtmlCard(ViewContext views, QWidget* parent = nullptr);
    ~CDhtmlCard() override;

    // Makes the view and loads the page; the base's result.
    virtual bool OnInitDialog();
    // The page's buttons; 0 goes back to the page, the dialog ends after the call returned.
    int OnButtonOK();
    int OnButtonCancel();

    CKemHtmlView* View() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Ends the dialog once the page's call has returned, so the view is not torn down under it.
    void endLater(int result);

    ViewContext m_views;
    CKemHtmlView* m_view = nullptr;
};
