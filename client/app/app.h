#pragma once

// The application object: owns what the whole client shares (settings, client data, the port
// registry, the session socket, the user's database and directory) and the program-wide flags.
// One instance exists while the client runs; tests make their own.

#include "chat/chat_host.h"
#include "chat/chat_shared.h"
#include "core/client_info.h"
#include "core/cpp_sqlite3.h"
#include "core/program_ending.h"
#include "core/record_arrays.h"
#include "core/session_services.h"
#include "core/settings_store.h"
#include "core/struct_msg.h"
#include "core/user_database.h"
#include "directory/ac_search_data.h"
#include "directory/directory_model.h"
#include "media/call_audio.h"
#include "media/media_host.h"
#include "session/notice_centre.h"
#include "session/session_host.h"
#include "session/session_notice_host.h"
#include "session/sign_in_lock.h"
#include "tools/reminder_stack.h"
#include "transport/client_socket.h"
#include "transport/socket_communication_array.h"
#include "transport/thread_control_data.h"
#include "webview/res_scheme.h"
#include "webview/view_context.h"

#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct CardServices;
struct FloatWndServices;
struct NoteServices;
struct PopupServices;
struct SmsToolServices;
struct SetupProgram;
class SetupHotKeys;
class CClientFileRecvThread;
class CVideoDataThread;
class CClientSwitchThread;
class COrgUpdateThread;
class QThread;
class CLogFile;
class CFloatWnd;
class CFloatWnd2;
class CMessage;
class CNoteRecord;
class FileRecvThreadLink;
class FileSendThreadLink;
class CClientFileSendThread;
class MainPage;
class MainWindowLink;
class SwitchThreadRunner;
namespace platform {
class TerminationSignals;
}
struct TransferContext;
struct TransferServerCell;

class CvantrelProApp : public ClientInfoHost,
                       public ChatHost,
                       public SessionHost,
                       public SessionNoticeHost,
                       public MediaHost {
public:
    // Builds the main window shown by the main loop (until the full main window exists: a frame
    // with the login panel). The loop runs until that window is closed.
    using MainWindowFactory = std::function<std::unique_ptr<QWidget>(CvantrelProApp&)>;
    // The application of a run (InitInstance) is made with the maker of its main window, which
    // its creator gives; one made without can do all but run, as tests' objects do.
    CvantrelProApp();
    explicit CvantrelProApp(MainWindowFactory makeMainWindow);
    ~CvantrelProApp() override;
    CvantrelProApp(const CvantrelProApp&) = delete;
    CvantrelProApp& operator=(const CvantrelProApp&) = delete;

    CThreadControlData& GetThreadControlData() { return m_threadControl; }
    CClientInfo& GetClientData() { return m_clientInfo; }
    CClientSocket& GetSocket() { return m_socket; }
    const TrafficCounters& Traffic() const { return m_traffic; }
    CLogFile& GetLog() { return *m_log; }
    // What the session and the conversation windows are made with.
    SessionServices Services() { return {m_clientInfo, *m_log, m_socket, m_userDb}; }
    // What the browser views are made with: the log, and the OA server of the live settings.
    ViewContext Views();
    // The folders the browser's "res" scheme may serve local pictures from: the data folder, the
    // chat-record and received-files folders of the live settings.
    LocalPictureFolders LocalPictures();

    // Null while there is no main window.
    MainWindowLink* GetMainWindow() const override { return m_mainWnd; }
    void SetMainWindow(MainWindowLink* w) { m_mainWnd = w; }
    // The main window's hot keys, which the settings dialogs the application opens change; the
    // main window sets them while it exists, null otherwise.
    void SetMainWindowHotKeys(SetupHotKeys* keys) { m_mainWndHotKeys = keys; }
    SetupHotKeys* MainWindowHotKeys() const { return m_mainWndHotKeys; }
    CMessage* GetMainDlgMember2() const override { return m_session; }
    void SetSessionWindow(CMessage* s) override { m_session = s; }

    // The signed-in user's database "vantrelPro<uid>.db": in the chat-record folder of the
    // settings when one is set, else the per-user file. Each open sets the session-ready flag and
    // reads the stored user status into m_storedStatus; a file it newly opened also gives the
    // recent contacts (the main window is told).
    UserDatabase& UserDb() { return m_userDb; }
    void OpenUserDatabase() { m_userDb.Open(); }
    // The user's database, opened first when it is not yet (or when the last open failed).
    CppSQLite3DB& GetDatabase() { return m_userDb.Get(); }
    bool IsDatabaseOpen() const { return m_userDb.IsOpen(); }
    // The file OpenUserDatabase opens for that user.
    QString GetUserDatabasePath(int uid) const;
    void SaveNotePlace(const CNoteRecord& note);
    // Writes the directory's departments and users into the user's database.
    bool SaveOrganisation();
    // The recent contacts from and to the user's database; an empty list is not written. Ids
    // already in the list when it is loaded follow the stored ones, as the most recent.
    void LoadRecentContacts();
    void SaveRecentContacts();

    // The directory, which the session is made with; the main window and the pages read its
    // live arrays and tree through the accessors below.
    DirectoryModel& Directory() { return m_directory; }
    CUserRecordArray& GetUsers() { return m_directory.GetUsers(); }
    CDepartmentRecordArray& GetDepartments() { return m_directory.GetDepartments(); }
    CGroupRecordArray& GetGroups() { return m_directory.GetGroups(); }
    void UpdateActiveUsers() override { SaveRecentContacts(); }
    // The first user record with that id, or null.
    CUserRecord* FindUserRecord(int uid) const override;
    COrgXmlData& GetOrgData() { return m_directory.GetOrgData(); }
    // Gives the main window's search box every queued user that the signed-in user may see and
    // has in scope, in organisation order, then empties the queue: with no main window, or a
    // search box without its window, the queued users are dropped.
    void FlushSearchCandidates();
    // What the sign-in report of the OA page does with the organisation, unless it is loaded:
    // hide and empty the main window's search box, load org.xml, find the own element, build
    // the tree, fill the box.
    void ReloadOrganisation();

    // --- start-up, main loop and shutdown ---
    // The whole run: start-up, the main window's loop, shutdown. 0 (false), as the framework
    // expects of a dialog-based program; -1, with nothing started, for an application made
    // without the maker of its main window.
    int InitInstance(const QStringList& arguments);
    // The exit step: the autostart question, the pop-ups, the temp/ folder, and at a restart the
    // new instance, which is started last. The exit code: -1 when that start failed. Runs once:
    // the main window's exit and the end of the program both ask for it.
    int ExitInstance();
    // Start-up up to the main loop; false when it ended early (the updater was started).
    bool StartUp(const QStringList& arguments);
    // What start-up does while the update check's request is out: only what stays inside the
    // process (the theme and the shared pictures).
    void PrepareBesideUpdateCheck();
    // Stops the worker threads (newest first, each bounded), sends the logout, closes the
    // database and the socket and lets go of the sign-in.
    void ShutDown();
    // Binds the session socket from a random port in [client port base, 25000) upward and
    // publishes it. 1 when bound, else 0 (logged).
    int CreateMainSocket();
    // low + a random number below high - low (low when the range is empty).
    static int RandomInRange(int low, int high);
    // Ends this run for a new instance: the main window closes, and the new instance is started
    // once this one's session is over (the threads stopped, the logout sent, the database and the
    // socket closed, the sign-in let go) and its exit step is done, which asks nothing then. Once
    // the program ends by a signal it does nothing.
    void RestartProgram();
    // Whether the end of this run starts a new instance.
    bool IsRestarting() const { return m_restarting; }
    // A desktop logout, a shutdown or a closed terminal asks the program to end (SIGTERM, SIGHUP,
    // SIGINT): it ends as its Exit command does, without the questions the exit step asks a person.
    void OnTerminationSignal(int signal);
    // Set by the first such signal; asked by everything that could start the program again, sign
    // in or take a closed box for an answer.
    const ProgramEnding& Ending() const { return m_ending; }
    // The reloaded picture of the current theme (none for a colour theme without a picture).
    void ReloadThemeBackground();

    // The worker threads, started in this order at start-up and stopped in the reverse one.
    struct Worker {
        QString name;
        std::function<bool()> start;
        std::function<void()> stop; // returns once the thread ended or its bounded wait ran out
    };
    void AddWorker(Worker worker) { m_workers.push_back(std::move(worker)); }
    const std::vector<Worker>& GetWorkers() const { return m_workers; }

    // Seams for the boxes start-up and the exit step show, the update check and the start of the
    // new instance at a restart (whether it started).
    std::function<void(const QString& text)> m_infoBox;
    std::function<bool(const QString& text, const QString& caption)> m_yesNoBox;
    std::function<int(const QString& oaServer, double version)> m_updateCheck;
    std::function<bool()> m_startAgain;

    QString m_startTime;
    // The tray tip window: made hidden at start-up, gone at exit; nothing shows it.
    QPointer<QWidget> m_trayTip;
    QString m_documentsFolder;
    int64_t m_maxUploadSize = 209715200;
    // The audio engine, made by the first call's start and kept for the rest of the process, and
    // the sink it was made with; the media thread plays received frames through the engine.
    CallAudio m_callAudio;
    // The shared pictures, in the order 591, 592, 445, 595, 598, 596, 599, 597; null when missing.
    // Each is decoded when first asked for (nothing the login window shows needs one).
    static constexpr int kSharedImageIds[8] = {591, 592, 445, 595, 598, 596, 599, 597};
    mutable QImage m_images[8];
    const QImage& SharedImageAt(int index) const;

    // The organisation-paging thread: started once at start-up, stopped (bounded) at shutdown.
    bool StartSwitchThread(int resendInterval = 2000);
    void StopSwitchThread();
    // Where WM_THREAD_START goes; null while the thread does not run.
    CClientSwitchThread* GetSwitchThread() const override;
    // The organisation-file thread: started at start-up after the paging thread, stopped (bounded)
    // before it. The OA panel runs its download once the page signed in.
    bool StartOrgUpdateThread();
    void StopOrgUpdateThread();
    COrgUpdateThread* GetOrgUpdateThread() const { return m_orgUpdate; }
    // The file-send thread: started after the organisation-file thread, stopped (bounded) before
    // it; m_pSendThread points at it while it runs. False when it runs already or found no port.
    bool StartFileSendThread();
    void StopFileSendThread();
    // Puts the tray back to the connected or not-connected icon of the chosen set, with a tip
    // that tells the OA and messaging states (a blinking sender's picture ends here).
    void RefreshTrayTip() override;
    // Reads the stored copy from the settings file and copies it to the live record. A damaged
    // file leaves a log line naming the file and the offset where reading stopped; a password
    // the keyring hands back later reaches both copies.
    void LoadSettings();
    // Writes the stored copy (not the live record) to the settings file; 1 when written.
    int SaveSettings() { return m_settings.Save(); }
    // The settings every part that reads them is made with.
    SettingsStore& Settings() { return m_settings; }
    static QString GetSettingsFilePath();
    // Makes the language file whose [Setting] Language is exactly `name` (empty: the one that
    // "setting.ini" names) the current one, falling back to Language/Multi_eng.ini as "English",
    // and writes the choice back. A new choice while a main window exists empties the line cache
    // and tells the main window (WM_LANGUAGE_CHANGED).
    void SelectLanguage(const QString& name);
    // An installed program's users/ folder is copied to the data folder once, never over one
    // already there.
    void MigrateUserFolders();
    // The client version as a date, "YYYY-MM-DD".
    static QString GetVersionDateText();

    // One sign-in per user and server: held from the login panel's check until the run ends,
    // before a restart's new instance starts.
    SignInLock m_signInLock;
    // Ends this run for a new instance that signs in anew, as RestartProgram does, closing the
    // given main window; nothing once the program ends by a signal.
    void RestartForNewSignIn(QObject* mainWindow);

    // ClientInfoHost
    bool IsImSignedIn() const override { return m_imOnline != 0; }
    bool IsOaPageSignedIn() const override { return m_oaSignedIn != 0; }
    bool HasMainWindow() const override { return m_mainWnd != nullptr; }
    void SendReconnectCommand() override;

    // What session/ asks of the application (SessionHost); the members it shares with the
    // notice host below already stand in the class, marked override.
    int RunSetupDialogBeforeLogin(QWidget* parent) override;
    void SetImSignedIn(int online) override { m_imOnline = online; }
    bool TakeKeyringWarning() override { return !std::exchange(m_keyringWarningShown, true); }
    bool IsEarlyEventWindowOpen() const override { return EarlyEventWindow == 1; }
    void CloseEarlyEventWindow() override { EarlyEventWindow = 0; }
    int64_t GetEarlyEventStart() const override { return EarlyEventStart; }
    bool HandToPeerTransfer(const Datagram& d) override { return m_sessionPeerRule && m_sessionPeerRule(d); }
    QString DataFolder() const override { return m_dataFolder; }

    // What session/'s notices ask of the application (SessionNoticeHost).
    CFloatWnd* FloatWnd() const override { return m_floatWnd.get(); }

    // The shared picture of that resource id; null when there is none.
    QImage SharedImage(int id) const;
    // The main panel's OA page: whether it exists, its "vantrel_js" with these arguments (false
    // without the page), and whether the signed-in user may send mail there. The main window sets
    // the page it shows while it exists, null otherwise.
    void SetMainPage(MainPage* page) { m_mainPage = page; }
    MainPage* GetMainPage() const { return m_mainPage; }
    bool HasMainPage() const;
    bool CallMainPage(const QStringList& args, std::function<void(int, const QVariant&)> done);
    bool HasMailPrivilege() const;

    // What media/ asks of the application (MediaHost).
    IAudioEngine* AudioEngine() const override { return m_callAudio.Engine(); }
    IAudioEngine* MakeAudioEngine(const std::function<IAudioEngine*(IAudioSink*)>& make) override {
        return m_callAudio.MakeEngine(make);
    }
    void ForgetAudioEngine() override { m_callAudio.SetEngine(nullptr); }

    // What chat/ asks of the application (ChatHost). The main window, FindUserRecord and DataFolder
    // are the members of those names above.
    QString DocumentsFolder() const override { return m_documentsFolder; }
    int64_t MaxUploadSize() const override { return m_maxUploadSize; }
    CGroupRecord* FindGroupRecord(int groupId) const override { return m_directory.GetGroups().FindById(groupId); }
    QImage DefaultAvatar(int kind) const override { return SharedImageAt(kind); }
    FileSendThreadLink* PSendThread() const override { return m_pSendThread; }
    FileRecvThreadLink* PRecvThread() const override { return m_pRecvThread; }
    void ShowSetupDialog(QWidget* parent, int initialPage) override;

    // The data folder (with a trailing "/") where everything the client writes goes.
    QString m_dataFolder;
    // The current language's name, as "setting.ini" holds it.
    QString m_languageName;

    // The settings of the run; the two names below are its records.
    SettingsStore m_settings{&CvantrelProApp::GetSettingsFilePath};
    CSetupData& m_setup = m_settings.Live();        // the live settings
    CSetupData& m_setupPages = m_settings.Stored(); // the stored copy, written to the settings file

    QList<int> m_onlineUids; // the online-user id list
    int m_storedStatus = -1; // the status saved in the user's database, read when it opens

    int m_imOnline = 0;
    // The text the navigation window's share toolbar works on; pages read it as "FW_CONTENT".
    QString m_forwardText;
    // The user hears once per run that no keyring keeps the password.
    bool m_keyringWarningShown = false;
    int m_trayIconOnline = 627;
    int m_trayIconOffline = 632;
    int m_oaSignedIn = 0;
    int EarlyEventWindow = 1;
    int64_t EarlyEventStart = 0;

    // Hands a datagram that reached the session socket from a host other than the messaging
    // server to the transfer thread whose peer sent it, judged there as from that host; true when
    // one took it. The transfer threads chain themselves here; without them every such datagram
    // is dropped.
    std::function<bool(const Datagram&)> m_sessionPeerRule;
    // The direct-transfer threads while they run, else null; not owned here.
    FileSendThreadLink* m_pSendThread = nullptr;
    FileRecvThreadLink* m_pRecvThread = nullptr;

    // What the direct-transfer threads get of the client: only values fixed now and functions
    // safe to call from their threads.
    TransferContext MakeTransferContext();
    // Where the messaging server is, as the session window last learnt it; the transfer threads
    // read it from their own threads.
    void PublishTransferServer(const QHostAddress& host, uint16_t port) override;
    // The file-receive thread: joins the workers after the paging and organisation threads and
    // stops before them; its peers are admitted by the session's peer rule while it runs.
    bool StartRecvThread();
    void StopRecvThread();
    // The call media thread: joins the workers before the file-receive thread; while it runs the
    // chat windows and the audio sink find it (m_pVideoThread), afterwards neither does.
    bool StartVideoThread();
    void StopVideoThread();
    CVideoDataThread* m_pVideoThread = nullptr;

private:
    // False, with a line in the log, once the program ends by a signal: no new instance then.
    bool MayStartAgain();
    // Marks the run as restarting and closes the main window (through its queue), which ends
    // the main loop.
    void EndRunForRestart(QObject* mainWindow);
    // At the end of the exit step: the new instance, unless a signal came meanwhile; false when
    // its start failed.
    bool StartNewInstance();

    CThreadControlData m_threadControl{};
    CClientInfo m_clientInfo;
    // What the session socket and the transfer and call threads sent and read in this run.
    TrafficCounters m_traffic;
    CClientSocket m_socket;
    std::unique_ptr<CLogFile> m_log;
    MainWindowLink* m_mainWnd = nullptr;
    SetupHotKeys* m_mainWndHotKeys = nullptr;
    MainPage* m_mainPage = nullptr;
    CMessage* m_session = nullptr;
    UserDatabase m_userDb;
    DirectoryModel m_directory;
    std::unique_ptr<SwitchThreadRunner> m_switchThread;
    QThread* m_orgUpdateThread = nullptr;
    COrgUpdateThread* m_orgUpdate = nullptr;
    std::vector<Worker> m_workers;
    std::shared_ptr<CClientFileSendThread> m_fileSendThread;
    bool m_fileSendRuleChained = false;
    bool m_exitInstanceDone = false;
    bool m_restarting = false;
    ProgramEnding m_ending;
    // Taken from the start of the main loop to the end of the run, the exit question included.
    std::unique_ptr<platform::TerminationSignals> m_endingSignals;
    // Which shared pictures were decoded (or freed at shutdown, after which none is).
    mutable std::array<bool, 8> m_imageRead{};
    MainWindowFactory m_makeMainWindow;

    // Conversations, notifications and signalling.
public:
    // What the conversation windows share for the whole run: the last shake to each peer, the
    // one recording and one call, the real media parts (the sharer on the client port base the
    // live settings hold when the peer asks) and the office tools' user cards.
    ChatShared m_chatShared{MediaParts::Program([this] { return m_setup.m_clientPortBase; }),
                            [this] { return MakeUserCard(); }, Views()};
    // The queued events, recent contacts, resend queue and the pop-ups' pointers and places,
    // for the whole run; once no reminder pop-up keeps the reminder state, the main window's
    // panel and the tray leave it.
    NoticeCentre m_notices{[this] { OnRemindersSettled(); }};
    std::unique_ptr<CFloatWnd> m_floatWnd;
    // What the pop-ups, the floating window and the user cards are made with.
    PopupServices PopupContext();
    FloatWndServices FloatContext();
    CardServices CardContext();
    std::unique_ptr<IUserCard> MakeUserCard();
    NoteServices NoteContext();
    SmsToolServices SmsToolContext();
    // What the settings dialog's OK tells the program: the documents folder, the tray, a restart.
    SetupProgram SetupContext();

    // Makes a pop-up owned by the application object.
    CFloatWnd2* NewPopup(int type, CUserRecord* owner) override;

private:
    void OnRemindersSettled();
    // What each open of the user's database tells the application.
    void OnUserDatabaseOpened(bool newFile);

    struct OwnedPopups {
        QList<QPointer<CFloatWnd2>> list;
        ~OwnedPopups();
    } m_ownedPopups;

    std::shared_ptr<TransferServerCell> m_transferServer;
    bool m_recvPeerRuleChained = false;
    // Kept after a stop: the audio engine's thread may still be inside its queue.
    std::shared_ptr<CVideoDataThread> m_videoThread;
    // Last, so it stops first, while everything its context reads still exists.
    std::shared_ptr<CClientFileRecvThread> m_recvThread;
};
