/*
 * Carries the main window's web panel in a dialog of its own and stands between the rest of the
 * program and the portal page. The constructor only lays out a placeholder; OnInitDialog then
 * calls the given factory and puts the panel's widget where the placeholder was. From there each
 * operation goes from the host to the MainPanel interface and on to either a real browser view or
 * a panel that ignores it. Before OnInitDialog, or with an empty factory, there is no panel and
 * the operations do nothing.
 */
#include "portal/vantrel.h"

#include "platform/ui.h"
#include "portal/vantrel_view.h"

#include <QPointer>
#include <QWidget>

namespace {

// Until a browser view is given: an empty panel, so the host still shows its background.
class EmptyPanel final : public MainPanel {
public:
    // The widget belongs to its Qt parent; this class never deletes it. Operations not overridden
    // here, such as LoadReloginPage or KillTimer, keep the bodies MainPanel gives them.
    explicit EmptyPanel(QWidget* parent) : m_widget(new QWidget(parent)) {}
    QWidget* Widget() override { return m_widget; }
    // Reports 1, the same answer the browser view gives, so a caller can't take the missing page
    // for a failed load.
    int LoadLoginPage() override { return 1; }
    void SendMsg(int, const QString&) override {}
    void RefreshImGroup() override {}
    void OpenDiscuss(int) override {}
    void NotifyRecentChanged() override {}
    void ShowModule(const QString&) override {}
    void OnStatus(int) override {}
    void ShowImPanel() override {}
    void SendEmail(const QString&, const QString&) override {}
    void FwItask() override {}
    void FwDiary() override {}
    void FwEmail() override {}
    void FwMessage() override {}
    void ViruraShare(const QString&, int) override {}
    void CancelMessageRemind(int) override {}
    void NewMessageRemind(int) override {}
    void UpdateOrg() override {}
    void SetNoSms() override {}
    void SetSmsRef() override {}
    void SmsMon() override {}
    void ShowSms(int) override {}
    void ShowNotifications() override {}
    void OpenNotificationList(CFloatWnd2*) override {}
    void OpenReminderItem(CFloatWnd2*) override {}
    void CloseReminderPopup(CFloatWnd2*) override {}
    void CloseOtherReminderPopups() override {}

private:
    QWidget* m_widget;
};

// The OA portal's browser view.
class ViewPanel final : public MainPanel {
public:
    // The view has two possible ends: this panel's destructor, or Qt deleting it together with its
    // parent widget. The QPointer turns null in the second case, so the destructor then deletes a
    // null pointer, which does nothing, and the operations below find no view to call.
    ViewPanel(CvantrelProApp& app, QWidget* parent) : m_view(new CVantrelView(app, parent)) {}
    ~ViewPanel() override { delete m_view.data(); }
    QWidget* Widget() override { return m_view; }
    CVantrelView* View() override { return m_view; }
    // 0 means the view is already gone; an existing view answers for itself.
    int LoadLoginPage() override { return m_view ? m_view->LoadLoginPage() : 0; }
    int LoadReloginPage() override { return m_view ? m_view->LoadReloginPage() : 0; }
    void SendMsg(int uid, const QString& name) override {
        call([&] { m_view->SendMsg(uid, name); });
    }
    void RefreshImGroup() override {
        call([&] { m_view->RefreshImGroup(); });
    }
    void OpenDiscuss(int id) override {
        call([&] { m_view->OpenDiscuss(id); });
    }
    void NotifyRecentChanged() override {
        call([&] { m_view->NotifyRecentChanged(); });
    }
    void ShowModule(const QString& module) override {
        call([&] { m_view->ShowModule(module); });
    }
    void OnStatus(int status) override {
        call([&] { m_view->OnStatus(status); });
    }
    void ShowImPanel() override {
        call([&] { m_view->ShowImPanel(); });
    }
    void SendEmail(const QString& name, const QString& id) override {
        call([&] { m_view->SendEmail(name, id); });
    }
    void FwItask() override {
        call([&] { m_view->FwItask(); });
    }
    void FwDiary() override {
        call([&] { m_view->FwDiary(); });
    }
    void FwEmail() override {
        call([&] { m_view->FwEmail(); });
    }
    void FwMessage() override {
        call([&] { m_view->FwMessage(); });
    }
    // The interface carries the flag as a number and the view takes a bool, so any nonzero value
    // counts as set: 2 arrives at the page as "1". ShowSms converts in the same way.
    void ViruraShare(const QString& text, int flag) override {
        call([&] { m_view->ViruraShare(text, flag != 0); });
    }
    void CancelMessageRemind(int uid) override {
        call([&] { m_view->CancelMessageRemind(uid); });
    }
    void NewMessageRemind(int uid) override {
        call([&] { m_view->NewMessageRemind(uid); });
    }
    void UpdateOrg() override {
        call([&] { m_view->UpdateOrg(); });
    }
    void SetNoSms() override {
        call([&] { m_view->SetNoSms(); });
    }
    void SetSmsRef() override {
        call([&] { m_view->SetSmsRef(); });
    }
    void SmsMon() override {
        call([&] { m_view->SmsMon(); });
    }
    void ShowSms(int flag) override {
        call([&] { m_view->ShowSms(flag != 0); });
    }
    void ShowNotifications() override {
        call([&] { m_view->ShowNotifications(); });
    }
    void OpenNotificationList(CFloatWnd2* p) override {
        call([&] { m_view->OpenNotificationList(p); });
    }
    void OpenReminderItem(CFloatWnd2* p) override {
        call([&] { m_view->OpenReminderItem(p); });
    }
    void CloseReminderPopup(CFloatWnd2* p) override {
        call([&] { m_view->CloseReminderPopup(p); });
    }
    void CloseOtherReminderPopups() override {
        call([&] { m_view->CloseOtherReminderPopups(); });
    }
    void ShowNotificationWindow(const QString& url, const QSize& size) override {
        call([&] { m_view->ShowNotificationWindow(url, size); });
    }
    void KillTimer(int id) override {
        call([&] { m_view->KillPanelTimer(id); });
    }
    // The name becomes the first argument of the page's vantrel_js function. This path does not
    // ask whether the page has reported itself ready, unlike most of the operations above.
    void CallPageFunction(const QString& name) override {
        call([&] { m_view->CallVantrelJs({name}); });
    }

private:
    // Runs f at once, before returning. That is why the callers may capture their parameters by
    // reference; a version that queued f would leave those references dangling.
    template <class F> void call(F f) {
        if (m_view)
            f();
    }
    QPointer<CVantrelView> m_view;
};

} // namespace

// The factory captures nothing, so it can be stored and run later. The view is built when the
// factory runs, not when it is fetched here.
CVantrel::PanelFactory CVantrel::BrowserPanel() {
    return [](CvantrelProApp& app, QWidget* parent) -> std::unique_ptr<MainPanel> {
        return std::make_unique<ViewPanel>(app, parent);
    };
}

std::unique_ptr<MainPanel> CVantrel::MakeEmptyPanel(QWidget* parent) {
    return std::make_unique<EmptyPanel>(parent);
}

CVantrel::CVantrel(CvantrelProApp& app, PanelFactory makePanel, QWidget* parent)
    : CCustChildDialog(kTemplateId, parent), m_app(app), m_makePanel(std::move(makePanel)) {
    // Host and placeholder start at the same size, 294 by 450. The panel itself is left to
    // OnInitDialog, because m_mainWindowPanelHeight can be set between construction and that call.
    resize(294, 450);
    // The template's placeholder for the panel.
    auto* placeholder = new QWidget(this);
    placeholder->setGeometry(0, 0, 294, 450);
    platform::SetDlgItemId(placeholder, kPlaceholderId);
}

CVantrel::~CVantrel() {
    // The panel goes first: it may still reach its host while it ends.
    m_hostedChild = nullptr;
    m_view.reset();
}

bool CVantrel::OnInitDialog() {
    CCustChildDialog::OnInitDialog();
    QWidget* placeholder = platform::DlgItem(this, kPlaceholderId);
    // A height of 0 still means that a main window exists; the default of -1 skips this block and
    // keeps the 450 from the constructor. Only in this block does a missing placeholder make the
    // dialog fail, and it does so before a panel is made.
    if (m_mainWindowPanelHeight >= 0) {
        if (!placeholder)
            return false;
        // Only until the first paint stretches the panel over the host.
        placeholder->resize(placeholder->width(), m_mainWindowPanelHeight);
    }
    if (m_makePanel)
        m_view = m_makePanel(m_app, this);
    // An empty factory, or one that returns null, is a valid setup: the dialog succeeds and
    // Panel() stays null.
    if (!m_view)
        return true;
    QWidget* view = m_view->Widget();
    // Without a placeholder to take over, the view covers the whole host instead, so a missing
    // item costs the layout but not the panel.
    if (!placeholder || !platform::TakeDlgItemPlace(view, this, kPlaceholderId))
        view->setGeometry(rect());
    m_hostedChild = view;
    return true;
}

intptr_t CVantrel::onMessage(platform::Message& message) {
    // Handled here and not passed to the base dialog. The request runs through SmsMon to the
    // panel, and the browser view repeats it until the page has taken it.
    if (message.msg == WM_SMS_MONITOR)
        return OnSmsMonitor();
    return CCustChildDialog::onMessage(message);
}

intptr_t CVantrel::OnSmsMonitor() {
    SmsMon();
    return 0;
}

// Each operation hands the call on unchanged; without a panel nothing happens.
#define VANTREL_FORWARD(call)                                                                                          \
    if (m_view)                                                                                                        \
    m_view->call

// The macro expands to a bare "if" without braces. Keep each use as the sole statement of its
// body: an "else" written after it would bind to the hidden test.
void CVantrel::RefreshImGroup() {
    VANTREL_FORWARD(RefreshImGroup());
}
void CVantrel::OpenDiscuss(int id) {
    VANTREL_FORWARD(OpenDiscuss(id));
}
void CVantrel::NotifyRecentChanged() {
    VANTREL_FORWARD(NotifyRecentChanged());
}
void CVantrel::ShowModule(const QString& module) {
    VANTREL_FORWARD(ShowModule(module));
}
void CVantrel::OnStatus(int status) {
    VANTREL_FORWARD(OnStatus(status));
}
void CVantrel::ShowImPanel() {
    VANTREL_FORWARD(ShowImPanel());
}
void CVantrel::SendEmail(const QString& name, const QString& idText) {
    VANTREL_FORWARD(SendEmail(name, idText));
}
void CVantrel::FwItask() {
    VANTREL_FORWARD(FwItask());
}
void CVantrel::FwDiary() {
    VANTREL_FORWARD(FwDiary());
}
void CVantrel::FwEmail() {
    VANTREL_FORWARD(FwEmail());
}
void CVantrel::FwMessage() {
    VANTREL_FORWARD(FwMessage());
}
void CVantrel::ViruraShare(const QString& text, int flag) {
    VANTREL_FORWARD(ViruraShare(text, flag));
}
void CVantrel::CancelMessageRemind(int uid) {
    VANTREL_FORWARD(CancelMessageRemind(uid));
}
void CVantrel::NewMessageRemind(int uid) {
    VANTREL_FORWARD(NewMessageRemind(uid));
}
void CVantrel::UpdateOrg() {
    VANTREL_FORWARD(UpdateOrg());
}
void CVantrel::SetNoSms() {
    VANTREL_FORWARD(SetNoSms());
}
void CVantrel::SetSmsRef() {
    VANTREL_FORWARD(SetSmsRef());
}
void CVantrel::SmsMon() {
    VANTREL_FORWARD(SmsMon());
}
void CVantrel::ShowSms(int flag) {
    VANTREL_FORWARD(ShowSms(flag));
}

#undef VANTREL_FORWARD
