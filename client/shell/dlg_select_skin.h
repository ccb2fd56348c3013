#pragma once

// The skin chooser pop-up: a small frameless window around the skin page. It keeps the number of
// the skin chosen last and tells the main window of a real choice (WM_APP_EVENT 20015).

#include "shell/html_select_skin.h"

#include <QDialog>

class CDlgSelectSkin : public QDialog, public SkinChooser {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 656;
    static constexpr uintptr_t kSkinChosenEvent = SkinChoice::kSkinChosenEvent;
    static constexpr int kWidth = 312;
    static constexpr int kHeight = 236;
    static constexpr int kViewPlaceId = 1000;

    explicit CDlgSelectSkin(QWidget* parent = nullptr);
    ~CDlgSelectSkin() override;

    // Kept for the caller's order of calls; the page needs nothing before it is shown again.
    void PrepareShow() {}
    // Keeps the number; above 0 it tells the main window, which reads it back from here.
    void SetSelectedSkin(int skin);
    int GetSelectedSkin() const { return m_skin; }
    CHtmlSelectSkin* View() const { return m_view; }

    // SkinChooser
    void OnSkinChosen(int skin) override { SetSelectedSkin(skin); }
    // A pop-up the user clicked away from goes away, as pop-ups do.
    void OnViewFocusLost() override;

private:
    CHtmlSelectSkin* m_view = nullptr;
    int m_skin = 0;
};
