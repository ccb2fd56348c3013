#include "mainwnd/vantrel_pro_dlg.h"

// What links the main window to other programs of the same user and to its own pop-ups: the
// local protocol of the file-manager extension and the uploads it hands over, the main panel's
// voice recording, the skin pop-up, the page's function menu, the message manager and the about
// box.

#include "app/app.h"
#include "app/copy_data.h"
#include "app/upload_thread.h"
#include "chat/sms_tool_dlg.h"
#include "core/app_messages.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_version.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"
#include "platform/screen_area.h"
#include "portal/main_panel.h"
#include "portal/oa_sms.h"
#include "portal/panel_voice_record.h"
#include "portal/vantrel.h"
#include "portal/vantrel_view.h"
#include "settings/dlg_select_skin.h"
#include "skin/png_button.h"
#include "tools/dlg_about_box.h"
#include "webwindow/top_menu_dlg.h"
#include "webwindow/top_menu_view.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QUrl>

namespace {

CVantrelView* panelView(CVantrel* host) {
    return host && host->Panel() ? host->Panel()->View() : nullptr;
}

} // namespace

// What the extension's protocol needs of the window and the application.
class CVantrelProDlg::LinksHost final : public CopyDataHost {
public:
    explicit LinksHost(CVantrelProDlg& w) : d(w) {}
    int ViewingUserId() const override { return d.m_app.GetOrgData().GetViewer().GetId(); }
    int ViewingUserOnline() const override { return d.m_app.m_imOnline ? 1 : 0; }
    QString ViewingUserName() const override { return d.m_app.GetOrgData().GetViewer().GetName(); }
    QString DataFolder() const override { return CQNUtility::GetDataFolder(); }
    bool SendCopyData(const QString& title, uint32_t dwData, const QString& text) override {
        return SendCopyDataToEndpoint(title, dwData, text, LocalLinkOptions().endpointFolder);
    }
    std::unique_ptr<UploadThreadLink> CreateUploadThread() override {
        return std::make_unique<UploadThreadWorkerLink>(OaServerSource(d.m_app.Settings()).Now(),
                                                        CQNUtility::GetDataFolder());
    }
    QObject* UploadOwner() override { return &d; }

private:
    CVantrelProDlg& d;
};

// What the panel's voice recording needs of the panel, the window and the application.
class CVantrelProDlg::PanelVoiceLink final : public PanelVoiceHost {
public:
    PanelVoiceLink(CVantrelProDlg& w, CVantrelView* view) : d(w), m_view(view) {}
    QString DataFolder() const override { return CQNUtility::GetDataFolder(); }
    int64_t NowSeconds() const override { return QDateTime::currentSecsSinceEpoch(); }
    int64_t MaxUploadSize() const override { return d.m_app.m_maxUploadSize; }
    int RecordSeconds() const override { return m_view ? m_view->GetRecordSeconds() : 0; }
    void MessageBox(const QString& text) override {
        if (d.m_messageBox)
            d.m_messageBox(text);
        else
            CQNUtility::ShowMessageBox(text, m_view, 1);
    }
    QObject* NotifyWindow() override { return m_view; }
    void PostVoiceSent() override {
        // The main window acts on this code for chat windows only; the panel is told all the same.
        platform::postMessage(&d, WM_APP_EVENT, NOTIFY_CONTACT_ACTIVITY, reinterpret_cast<intptr_t>(m_view.data()));
    }

private:
    CVantrelProDlg& d;
    QPointer<CVantrelView> m_view;
};

struct CVantrelProDlg::LocalLinks {
    std::unique_ptr<LinksHost> host;
    std::unique_ptr<CopyDataProtocol> copyData;
    std::unique_ptr<PanelVoiceLink> panelVoiceHost;
    std::unique_ptr<PanelVoiceRecord> panelVoice;
    bool commandLineQueued = false;
};

void CVantrelProDlg::LocalLinksDeleter::operator()(LocalLinks* links) const {
    delete links;
}

CopyDataProtocol* CVantrelProDlg::CopyData() const {
    return m_links ? m_links->copyData.get() : nullptr;
}

PanelVoiceRecord* CVantrelProDlg::PanelVoice() const {
    return m_links ? m_links->panelVoice.get() : nullptr;
}

CDlgSelectSkin* CVantrelProDlg::SkinPopup() const {
    return m_skinPopup;
}

CSmsToolDlg* CVantrelProDlg::MessageManager() const {
    return m_messageManager;
}

CopyDataOptions& CVantrelProDlg::LocalLinkOptions() {
    static CopyDataOptions options;
    return options;
}

void CVantrelProDlg::StartLocalLinks() {
    m_links.reset(new LocalLinks);
    m_links->host = std::make_unique<LinksHost>(*this);
    m_links->copyData = std::make_unique<CopyDataProtocol>(m_links->host.get());
    // Without an endpoint the extension cannot reach this client; everything else works.
    if (!m_links->copyData->StartListening(QString::fromUtf8(kWindowText), LocalLinkOptions()))
        m_app.GetLog().Write(QStringLiteral("local endpoint for the file-manager extension could not be opened"), 2);

    CVantrelView* view = panelView(m_host);
    if (!view)
        return;
    m_links->panelVoiceHost = std::make_unique<PanelVoiceLink>(*this, view);
    m_links->panelVoice = std::make_unique<PanelVoiceRecord>(*m_links->panelVoiceHost, m_app.m_chatShared.Voice(),
                                                             OaServerSource(m_app.Settings()));
    PanelVoiceRecord* voice = m_links->panelVoice.get();
    CopyDataProtocol* copyData = m_links->copyData.get();
    PortalHooks& hooks = view->Commands().Hooks();
    hooks.isRecording = [voice] { return voice->IsAnyRecording(); };
    hooks.startRecording = [voice] { return voice->StartRecording(); };
    hooks.queueCommandLine = [copyData, links = m_links.get()] {
        // The extension starts the client with the path list as its command line. The page
        // reports the user again after every OA re-login: the files go once.
        if (links->commandLineQueued)
            return;
        links->commandLineQueued = true;
        const QString list =
            LocalLinkOptions().commandLine.value_or(QCoreApplication::arguments().mid(1).join(QLatin1Char(' ')));
        if (list.contains(QLatin1Char('|')))
            copyData->QueueUpload(list);
    };
    view->m_sendRecord = [voice](const QString& send) { voice->SendRecord(send); };
    view->m_uploadEnded = [voice](uintptr_t slot) { voice->OnUploadEnded(slot); };
}

void CVantrelProDlg::StopLocalLinks() {
    // The panel outlives these links by a little: it must not call into them meanwhile.
    if (CVantrelView* view = panelView(m_host)) {
        PortalHooks& hooks = view->Commands().Hooks();
        hooks.isRecording = nullptr;
        hooks.startRecording = nullptr;
        hooks.queueCommandLine = nullptr;
        view->m_sendRecord = nullptr;
        view->m_uploadEnded = nullptr;
    }
    if (m_links) {
        m_links->panelVoice.reset();
        m_links->copyData.reset();
        m_links.reset();
    }
    DestroyMessageManagerAndSkinPopup();
}

intptr_t CVantrelProDlg::OnUploadDone(platform::Message& message) {
    if (CopyDataProtocol* copyData = CopyData())
        copyData->OnUploadDone(uint64_t(message.lParam));
    const UploadDoneReport* report = message.valueAs<UploadDoneReport>();
    if (!report)
        return 1;
    for (const QString& text : {report->successText, report->failureText}) {
        if (text.isEmpty())
            continue;
        if (m_messageBox) {
            m_messageBox(text);
            continue;
        }
        // A box of its own: the window goes on while the user reads it.
        auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(kWindowText), text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    return 1;
}

void CVantrelProDlg::NavigateMainPanelThen(const QString& url, std::function<void()> done) {
    CVantrelView* view = panelView(m_host);
    if (!view || !view->BrowserWidget()) {
        if (done)
            done();
        return;
    }
    const QString path = QUrl(url).path();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = view->OnLoadFinished(this, [view, path, connection, done](bool) {
        // An earlier page that the navigation cut short reports too: only this page counts.
        if (QUrl(view->GetLocationURL()).path() != path)
            return;
        QObject::disconnect(*connection);
        if (done)
            done();
    });
    view->Navigate(QUrl(url));
}

void CVantrelProDlg::ShowSkinPopup() {
    if (!m_skinPopup) {
        // The desktop is its parent: it floats on the screen's middle, not inside the window.
        m_skinPopup = new CDlgSelectSkin(EventTarget(), m_app.Views(), nullptr);
    } else {
        m_skinPopup->PrepareShow();
    }
    m_skinPopup->show();
    m_skinPopup->raise();
    m_skinPopup->activateWindow();
    // It goes when the focus leaves its page, so the page takes the focus first, the first time too.
    if (m_skinPopup->View())
        m_skinPopup->View()->setFocus();
    else
        m_skinPopup->setFocus();
}

void CVantrelProDlg::ShowMessageManager() {
    // Made once, on the desktop rather than over the main window, and kept until exit.
    if (!m_messageManager)
        m_messageManager = new CSmsToolDlg(m_app.SmsToolContext(), nullptr);
    m_messageManager->show();
    m_messageManager->raise();
    m_messageManager->activateWindow();
    m_messageManager->Refresh();
}

void CVantrelProDlg::RunAboutBox() {
    // Read at each opening: a changed setting or server holds from the next.
    CDlgAboutBox box(CDlgAboutBox::ReadAddresses(OaServerSource(m_app.Settings())), this);
    m_runModal ? m_runModal(box) : box.exec();
}

void CVantrelProDlg::ShowFunctionMenu(const QString& url, const QString& ids) {
    if (!m_topMenu) {
        // The desktop is its parent, as for the skin pop-up.
        m_topMenu = new CTopMenuDlg(m_app.Views(), nullptr);
        m_topMenu->OnInitDialog();
        CTopMenuView* view = m_topMenu->View();
        const QString page = url + ids;
        // The menu page must come after the view's own first page: the ids reach the page that
        // completes second.
        if (view->HasCompletedDocument() || !view->BrowserWidget()) {
            view->Navigate2(page);
        } else {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = view->OnLoadFinished(view, [view, page, once](bool) {
                QObject::disconnect(*once);
                view->Navigate2(page);
            });
        }
    }
    m_topMenu->View()->SetRecentFuncs(ids);
    const QPoint client = mapToGlobal(QPoint(0, 0));
    m_topMenu->SetAnchor(QPoint(client.x() - 3, client.y() + 147));
    m_topMenu->UpdatePosition();
    // Beside a window at the screen's left edge the bubble would open off the screen.
    platform::KeepOnScreen(m_topMenu);
    m_topMenu->show();
    m_topMenu->raise();
    m_topMenu->activateWindow();
}

CTopMenuDlg* CVantrelProDlg::FunctionMenu() const {
    return m_topMenu;
}

void CVantrelProDlg::DestroyFunctionMenu() {
    delete m_topMenu.data();
}

void CVantrelProDlg::DestroyMessageManagerAndSkinPopup() {
    delete m_messageManager.data();
    delete m_skinPopup.data();
}
