#pragma once

// The host dialog of the main web panel inside the main window. Everything that talks to the
// OA portal page goes through here; each operation hands the call on to the panel unchanged.
// The panel fills the host whatever size the main window's layout gives it.

#include "portal/main_panel.h"
#include "skin/cust_child_dialog.h"

#include <QString>
#include <functional>
#include <memory>

class CFloatWnd2;
class CvantrelProApp;

// To the host, posted by the session window when the server sends packet 19.
inline constexpr uint32_t WM_SMS_MONITOR = 1329;

class CVantrel : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 106;
    static constexpr int kPlaceholderId = 1019;

    // Builds the panel the host carries.
    using PanelFactory = std::function<std::unique_ptr<MainPanel>(CvantrelProApp& app, QWidget* parent)>;
    // The browser view with the OA page.
    static PanelFactory BrowserPanel();

    // The application the panel's page works with, and the maker of the panel (no panel when
    // empty).
    CVantrel(CvantrelProApp& app, PanelFactory makePanel, QWidget* parent = nullptr);
    ~CVantrel() override;
    // A panel without a page, for runs that must not start the browser engine.
    static std::unique_ptr<MainPanel> MakeEmptyPanel(QWidget* parent);

    // 0 when the placeholder is missing while a main window exists (no panel is made).
    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;

    // The height the placeholder gets before the first paint: the main window's panel height;
    // below 0 (no main window) the template's.
    int m_mainWindowPanelHeight = -1;

    MainPanel* Panel() const { return m_view.get(); }

    void RefreshImGroup();
    void OpenDiscuss(int id);
    void NotifyRecentChanged();
    void ShowModule(const QString& module);
    void OnStatus(int status);
    void ShowImPanel();
    void SendEmail(const QString& name, const QString& idText);
    void FwItask();
    void FwDiary();
    void FwEmail();
    void FwMessage();
    void ViruraShare(const QString& text, int flag);
    void CancelMessageRemind(int uid);
    void NewMessageRemind(int uid);
    void UpdateOrg();
    void SetNoSms();
    void SetSmsRef();
    void SmsMon();
    void ShowSms(int flag);
    intptr_t OnSmsMonitor();

private:
    CvantrelProApp& m_app;
    PanelFactory m_makePanel;
    std::unique_ptr<MainPanel> m_view;
};
