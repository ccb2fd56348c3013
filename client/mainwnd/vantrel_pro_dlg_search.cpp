#include "mainwnd/vantrel_pro_dlg.h"
#include "tools/dlg_search_user.h"

// The main window's search box: the directory's search on its edit, the result popup over the
// directory area, and the messages the browser views send back (a picked line, the reset).

#include "app/app.h"
#include "directory/ac_edit.h"
#include "directory/org_xml_data.h"
#include "directory/search_result_dlg.h"
#include "portal/main_panel.h"
#include "portal/vantrel.h"
#include "portal/vantrel_view.h"
#include "webview/web_html_view.h"

#include <QLineEdit>

class CVantrelProDlg::BrowserLink final : public BrowserMainWindow {
public:
    explicit BrowserLink(CVantrelProDlg& w) : d(w) { SetBrowserMainWindow(this); }
    // Before the windows go: a focus change while they are destroyed must not reach this one.
    ~BrowserLink() override {
        if (GetBrowserMainWindow() == this)
            SetBrowserMainWindow(nullptr);
    }
    QObject* MessageTarget() override { return &d; }
    void HideSearchResult() override { d.HideSearchList(); }
    CVantrelView* MainPanel() override { return d.m_host && d.m_host->Panel() ? d.m_host->Panel()->View() : nullptr; }
    void CallMainPanel(const QStringList& call) override {
        if (CVantrelView* panel = MainPanel())
            panel->CallVantrelJs(call);
    }

private:
    CVantrelProDlg& d;
};

void CVantrelProDlg::CreateSearchBox() {
    // Before the panel can load a page: the organisation the page reports fills this box.
    const auto findUser = [&org = OrgData()](int32_t uid) -> const CElementUser* { return org.UserById(uid); };
    m_autoComplete = new CACEdit(m_searchEdit, findUser, m_app.Views());
    m_autoComplete->setParent(this);
    m_autoComplete->Init();
    m_autoComplete->SetMode(16);
    QFont searchFont = font();
    searchFont.setPixelSize(15);
    m_searchEdit->setFont(searchFont);
    m_browserLink = std::make_unique<BrowserLink>(*this);
    // The search balloon is made with the window and kept hidden: nothing of this window opens it.
    m_searchUser = new CDlgSearchUser(findUser, m_app.Views(), this);
    m_searchUser->SetAnchor(mapToGlobal(QPoint(width() / 2, 100)));
    m_searchUser->hide();
}

SearchEntrySink* CVantrelProDlg::SearchBox() {
    BuildMainControls();
    return m_autoComplete && m_autoComplete->Popup() ? m_autoComplete : nullptr;
}

void CVantrelProDlg::PlaceSearchPopup() {
    if (m_autoComplete && m_autoComplete->Popup())
        m_autoComplete->Popup()->PlaceOver(frameGeometry());
}

CDlgSearchUser* CVantrelProDlg::SearchUserBox() const {
    const_cast<CVantrelProDlg*>(this)->BuildMainControls();
    return m_searchUser;
}
