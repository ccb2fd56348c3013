/*
 * Builds the main panel's view on top of CKemHtmlView and ties it to a COaSms object that holds a
 * reference back to it. Completed documents and window messages are passed on to the base class.
 * The remaining methods have no effect and return fixed neutral values, so callers must be ready
 * for null windows and popups, empty lists and false.
 */
#include "shell/vantrel_view.h"

#include "shell/oa_sms.h"

// COaSms only stores the reference while being constructed, so handing out the unfinished view is
// harmless here. The view owns the object, so the reference cannot outlive it.
CVantrelView::CVantrelView(QWidget* parent) : CKemHtmlView(parent), m_commands(std::make_unique<COaSms>(*this)) {}

// Defined here, where oa_sms.h is included, because unique_ptr needs the complete COaSms type to
// delete it.
CVantrelView::~CVantrelView() = default;

int CVantrelView::LoadLoginPage() {
    return 1;
}
int CVantrelView::LoadReloginPage() {
    return 1;
}
// Yields null, so the result must be tested before it is used as a window.
IWebPageWindow* CVantrelView::OpenPageWindow(const QString&, const QString&, int) {
    return nullptr;
}
void CVantrelView::AutoLogin(bool) {}
bool CVantrelView::TakeFirstRefresh() {
    return false;
}
void CVantrelView::SendMsg(int, const QString&) {}
void CVantrelView::RefreshImGroup() {}
void CVantrelView::OpenDiscuss(int) {}
void CVantrelView::NotifyRecentChanged() {}
void CVantrelView::ShowModule(const QString&) {}
void CVantrelView::OnStatus(int) {}
void CVantrelView::ShowImPanel() {}
void CVantrelView::FwItask() {}
void CVantrelView::FwDiary() {}
void CVantrelView::FwEmail() {}
void CVantrelView::FwMessage() {}
void CVantrelView::SendEmail(const QString&, const QString&) {}
void CVantrelView::ViruraShare(const QString&, bool) {}
void CVantrelView::CancelMessageRemind(int) {}
void CVantrelView::NewMessageRemind(int) {}
void CVantrelView::UpdateOrg() {}
void CVantrelView::SetNoSms() {}
void CVantrelView::SmsMon() {}
void CVantrelView::SetSmsRef() {}
void CVantrelView::ShowSms(bool) {}
void CVantrelView::CallVantrelJs(const QStringList&, JsDone) {}
void CVantrelView::OnUploadDone(const QString&) {}
void CVantrelView::ParseReminderRecord(const QString&, const QString&) {}
void CVantrelView::ShowReminder(int, uint32_t, const QString&, const QString&) {}
CFloatWnd2* CVantrelView::CreateReminderPopup(int, uint32_t, const QString&, const QString&) {
    return nullptr;
}
void CVantrelView::OpenNotificationList(CFloatWnd2*) {}
void CVantrelView::OpenReminderItem(CFloatWnd2*) {}
void CVantrelView::CloseReminderPopup(CFloatWnd2*) {}
void CVantrelView::CloseOtherReminderPopups() {}
void CVantrelView::ShowNotifications() {}
QList<CVantrelView::ReminderItem> CVantrelView::ReminderItems(const CFloatWnd2*) const {
    return {};
}
void CVantrelView::StartPanelTimer(int, int) {}
void CVantrelView::KillPanelTimer(int) {}
bool CVantrelView::IsPanelTimerRunning(int) const {
    return false;
}
int CVantrelView::PanelTimerInterval(int) const {
    return 0;
}
void CVantrelView::OnInitialUpdate() {}
void CVantrelView::OnDocumentComplete(const QString& url) {
    // The base step puts the error handlers into the loaded document and its frames; without this
    // call only the script injected at document creation would silence errors.
    CKemHtmlView::OnDocumentComplete(url);
}
intptr_t CVantrelView::onMessage(platform::Message& message) {
    return CKemHtmlView::onMessage(message);
}
void CVantrelView::onTimer(int) {}
void CVantrelView::onWatchdog() {}
void CVantrelView::blink(int) {}
void CVantrelView::callWhenReady(const QStringList&, IntDone) {}
void CVantrelView::callRetried(const QString&, int) {}
CFloatWnd2* CVantrelView::findPopup(int, int) const {
    return nullptr;
}
void CVantrelView::appendItem(CFloatWnd2*, const ReminderItem&) {}
void CVantrelView::openNotificationCentre() {}
