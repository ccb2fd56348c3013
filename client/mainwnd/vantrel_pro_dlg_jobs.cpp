/*
 * Connects the main window to its periodic jobs, the desktop notes, the weather pop-up and the
 * connection box. JobsParts is the centre: it answers what the jobs ask by acting on the window,
 * and it holds the note sync and the last weather. StartJobsAndNotes creates it and
 * StopJobsAndNotes drops it; outside that span the accessors return null or an empty record and
 * the forwarding calls do nothing. Weather goes from the jobs through ShowWeather into the stored
 * days, the window's icon and the pop-up.
 */
#include "mainwnd/vantrel_pro_dlg.h"

#include "app/app.h"
#include "app/note_sync.h"
#include "core/qn_sqlite.h"
#include "core/qn_utility_http.h"
#include "core/qn_utility_message_box.h"
#include "core/qn_utility_web_page.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/main_window_session.h"
#include "mainwnd/status_keeper.h"
#include "portal/main_panel.h"
#include "portal/oa_sms.h"
#include "portal/vantrel.h"
#include "portal/vantrel_view.h"
#include "session/message.h"
#include "skin/tray_icon.h"
#include "tools/dlg_im_link_box.h"
#include "tools/dlg_weather.h"
#include "transport/traffic_counters.h"

#include <QGuiApplication>
#include <QScreen>

// The main window's timers drive the periodic jobs; the desktop notes follow the portal.

namespace {

// The note windows of whichever host is current: the session window's, or the one a test gave.
class CurrentNoteWindows final : public NoteWindowHost {
public:
    // Empty until StartJobsAndNotes or SetNoteWindows fills it; while it is empty, requests for a
    // note window are dropped.
    std::unique_ptr<NoteWindowHost> windows;
    void CreateNoteWindow() override {
        if (windows)
            windows->CreateNoteWindow();
    }
    void CreateNoteWindowFromRecord(const CNoteRecord& record) override {
        if (windows)
            windows->CreateNoteWindowFromRecord(record);
    }
    void ShowDesktopNote(int mode, const QString& text) override {
        if (windows)
            windows->ShowDesktopNote(mode, text);
    }
};

// WeatherDay returns a reference, so its fallback has to be an object that outlives the call.
const CWeatherRecord& emptyWeatherDay() {
    static const CWeatherRecord none;
    return none;
}

} // namespace

// Members are built in declaration order: noteWindows has to stay above notes, which is
// constructed from it. The jobs object gets this host before noteWindows, notes and days exist, so
// callbacks that touch them have to wait until construction is over.
struct CVantrelProDlg::JobsParts final : PeriodicJobsHost {
    explicit JobsParts(CVantrelProDlg& window)
        : d(window), jobs(*this, OaServerSource(window.m_app.Settings())), notes(noteWindows, window.m_app) {}

    void CheckIdle() override {
        if (d.m_statusKeeper)
            d.m_statusKeeper->CheckIdle();
    }
    int HttpGetText(const QString& url, QString& text, bool utf8) override {
        return CQNUtility::HttpGetText(url, text, utf8);
    }
    void SetCounterCaptions(const QString& a, const QString& b) override {
        d.m_counterA.SetText(a);
        d.m_counterB.SetText(b);
        d.update(d.m_counterA.Rect());
        d.update(d.m_counterB.Rect());
    }
    void RunCommand(int id) override { d.OnCommand(id); }
    // Both sign-in flags are cleared first, so that whatever runs during the page load or the new
    // session login already finds the user signed out.
    void SignInAgain() override {
        d.m_app.m_imOnline = 0;
        d.m_app.m_oaSignedIn = 0;
        if (d.m_host && d.m_host->Panel())
            d.m_host->Panel()->LoadLoginPage();
        if (d.m_session)
            d.m_session->StartLogin();
    }
    bool WeatherEnabled() const override { return d.m_app.m_setup.m_showWeather != 0; }
    void ShowWeather(const QString& city, const WeatherRecords& records) override {
        d.m_cityName = city;
        // Stored before WeatherPopupMade is called below, because a pop-up created there fills
        // itself from these days.
        days = records;
        // The first day's nImage1 decides the icon: 0 keeps the current one, a negative value
        // clears it, and a positive value is the resource to load in its place.
        if (records[0].nImage1 != 0) {
            d.m_weatherIcon = QImage();
            if (records[0].nImage1 > 0)
                CCustDialog::LoadPngResource(records[0].nImage1, QStringLiteral("PNG"), d.m_weatherIcon);
        }
        const int W = d.width();
        // A QRect made from two points includes both corners: at a width of 300 it covers x 220 to
        // 300 and y 20 to 94.
        d.update(QRect(QPoint(W - 80, 20), QPoint(W, 94)));
        // The pop-up always holds the last weather, shown or not.
        d.WeatherPopupMade()->SetWeather(city, records);
        d.m_weatherPopup->update();
    }
    bool MemoryAlertEnabled() const override { return d.m_app.m_setup.m_memoryAlert != 0; }
    int MaxVirtualMB() const override { return d.m_app.m_setup.m_maxVirtualMB; }
    int MaxPhysicalMB() const override { return d.m_app.m_setup.m_maxPhysicalMB; }
    void CloseWebPageWindows() override { d.CloseWebPageWindows(); }
    void DestroyHiddenChats() override {
        if (d.m_session)
            d.m_session->DestroyHiddenChats();
    }
    int AskMemoryAlert(const QString& text) override {
        return d.m_askYesNo ? d.m_askYesNo(text) : CQNUtility::ShowMessageBox(text, &d, 1);
    }
    void SetTimer(int id, int milliseconds) override { d.m_timers.SetTimer(id, milliseconds); }
    void KillTimer(int id) override { d.m_timers.KillTimer(id); }
    void ShowTrayIcon() override {
        if (d.m_tray)
            d.m_tray->ShowIcon();
    }

    CVantrelProDlg& d;
    CPeriodicJobs jobs;
    CurrentNoteWindows noteWindows;
    NoteSync notes;
    WeatherRecords days;
};

// Defined here because JobsParts is a complete type only in this source; the header can then hold
// the pointer without knowing the struct.
void CVantrelProDlg::JobsPartsDeleter::operator()(JobsParts* parts) const {
    delete parts;
}

void CVantrelProDlg::StartJobsAndNotes() {
    m_jobsParts.reset(new JobsParts(*this));
    m_jobsParts->noteWindows.windows = std::make_unique<SessionNoteWindows>(m_sessionWindow);
    // Started last, when m_jobsParts is set and the note windows are in place, so a job that calls
    // back at once finds both.
    m_jobsParts->jobs.Start();
    if (m_host && m_host->Panel())
        if (CVantrelView* view = m_host->Panel()->View()) {
            view->Commands().Hooks().syncDesktopNotes = [this] {
                if (m_jobsParts)
                    m_jobsParts->notes.SyncDesktopNotes();
            };
            // A remembered portal window is forgotten as it goes, so that it is never shown again.
            CQNUtility::SetWebPageWindowGoneHook([view = QPointer<CVantrelView>(view)](IWebPageWindow* window) {
                if (view)
                    view->Commands().State().Forget(window);
            });
        }
}

void CVantrelProDlg::OnNotePlacesReady() {
    if (m_jobsParts)
        m_jobsParts->notes.OnPlacesReady();
}

void CVantrelProDlg::StopJobsAndNotes() {
    if (m_host && m_host->Panel())
        if (CVantrelView* view = m_host->Panel()->View()) {
            // Unhooked before the parts are destroyed. The lambda captures this window, while the
            // hook is stored in the view.
            view->Commands().Hooks().syncDesktopNotes = nullptr;
            CQNUtility::SetWebPageWindowGoneHook(nullptr);
        }
    m_jobsParts.reset();
}

// The pointer is borrowed: it is null before StartJobsAndNotes and must not be kept past
// StopJobsAndNotes.
CPeriodicJobs* CVantrelProDlg::Jobs() const {
    return m_jobsParts ? &m_jobsParts->jobs : nullptr;
}

NoteSync* CVantrelProDlg::Notes() const {
    return m_jobsParts ? &m_jobsParts->notes : nullptr;
}

// Works only after StartJobsAndNotes. Earlier, the given host is simply destroyed, and a later
// start installs the session window's host over one set here.
void CVantrelProDlg::SetNoteWindows(std::unique_ptr<NoteWindowHost> windows) {
    if (m_jobsParts)
        m_jobsParts->noteWindows.windows = std::move(windows);
}

// An index out of range gives the empty record. Otherwise the reference points into the stored
// days: the next ShowWeather changes what it shows, and StopJobsAndNotes ends its life.
const CWeatherRecord& CVantrelProDlg::WeatherDay(int i) const {
    if (!m_jobsParts || i < 0 || i >= int(m_jobsParts->days.size()))
        return emptyWeatherDay();
    return m_jobsParts->days[size_t(i)];
}

void CVantrelProDlg::RunPeriodicJob(int id) {
    // The timer handler checked for idleness already.
    if (m_jobsParts)
        m_jobsParts->jobs.RunJob(id);
}

intptr_t CVantrelProDlg::OnNoteFetch(const platform::Message& message) {
    return m_jobsParts ? m_jobsParts->notes.OnNoteFetchMessage(message) : 1;
}

void CVantrelProDlg::CloseWebPageWindows() {
    // A remembered portal window that goes here is forgotten at once: its deletion may come later.
    PortalState* remembered = nullptr;
    if (m_host && m_host->Panel())
        if (CVantrelView* view = m_host->Panel()->View())
            remembered = &view->Commands().State();
    // The hook set in StartJobsAndNotes also calls Forget when a window goes, so Forget may get
    // the same window twice.
    CQNUtility::CloseWebPageWindows([remembered](IWebPageWindow* window) {
        if (remembered)
            remembered->Forget(window);
    });
}

CDlgWeather* CVantrelProDlg::WeatherPopupMade() {
    if (!m_weatherPopup) {
        // The desktop is its parent: it stands beside the main window, not inside it.
        m_weatherPopup = new CDlgWeather(nullptr);
        if (m_jobsParts) {
            // The loop takes its count from this fresh object, so WeatherRecords has to come at
            // full size when default-constructed.
            WeatherRecords days;
            for (int i = 0; i < int(days.size()); ++i)
                days[size_t(i)] = WeatherDay(i);
            m_weatherPopup->SetWeather(m_cityName, days);
        }
    }
    return m_weatherPopup;
}

void CVantrelProDlg::ShowWeatherPopup() {
    CDlgWeather* popup = WeatherPopupMade();
    // Same top as the main window, on its right when the screen has room there, else on its left.
    const QRect main = frameGeometry();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const int w = popup->width();
    // QRect's right() is the last column inside. With the window at x 500 to 799 and a pop-up 200
    // wide, the pop-up needs 800 + 200 = 1000 columns: an area ending at column 999 just fits,
    // while one ending at 998 sends it left to x 300. Without a known screen it goes right.
    const bool right = area.isNull() || main.right() + 1 + w <= area.right() + 1;
    popup->move(right ? main.right() + 1 : main.left() - w, main.top());
    popup->show();
    popup->raise();
    popup->activateWindow();
    popup->setFocus();
}

void CVantrelProDlg::ShowConnectionBox() {
    if (!m_connectionBox) {
        // The box gets a callback instead of values, so each call reads the current counters.
        // Without a session window the keep-alive and login fields keep their initial values. The
        // callback captures this window and the box has no parent, so the box must not outlive the
        // window.
        m_connectionBox = new CDlgImLinkBox(
            [this] {
                ImLinkStatistics link{};
                link.bytesSent = m_app.Traffic().BytesSent.load();
                link.bytesReceived = m_app.Traffic().BytesReceived.load();
                if (m_sessionWindow) {
                    const SessionStatistics& session = m_sessionWindow->Statistics();
                    link.keepAlivesSent = session.KeepAlivesSent;
                    link.keepAlivesLost = session.KeepAlivesLost;
                    link.loginTime = session.LoginTimeText;
                }
                link.startTime = m_app.m_startTime;
                return link;
            },
            nullptr);
        m_connectionBox->m_strLine0 = ConnectionText();
    }
    m_connectionBox->show();
    m_connectionBox->raise();
    m_connectionBox->activateWindow();
}

// Unlike WeatherPopupMade this creates nothing: it gives null until weather has arrived or the
// pop-up was first opened.
CDlgWeather* CVantrelProDlg::WeatherPopup() const {
    return m_weatherPopup;
}

CDlgImLinkBox* CVantrelProDlg::ConnectionBox() const {
    return m_connectionBox;
}
