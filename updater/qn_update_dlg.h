#pragma once

// The updater's window: shows the offered version, and on OK fetches the version file, downloads
// every listed file beside its target, checks each, stops the client and puts the files in place
// as one set (see platform/update_journal.h). The network and file work runs on a worker
// thread; the window only shows what it reports.

#include <QDialog>
#include <QIcon>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class CQnUpdateDlg : public QDialog {
    Q_OBJECT
public:
    // What one run needs on the worker thread; the window's widgets are never touched there.
    struct Run {
        QString programName;
        QString programFolder; // ends with "/"
        QString serverBase;    // scheme://host:port of the version file
        QString versionPath;
        // The base64 Ed25519 key that signs update.ini ("UpdatePublicKey" of setting.ini); empty
        // when only an https version file is taken.
        QString publicKey;
        // The hex SHA-256 of the update.ini the client verified; empty when nobody named one.
        QString verifiedDigest;
        // update.ini's VERSION must be above this.
        double installedVersion = 0;
        int connectTimeoutMs = 2000;
        int receiveTimeoutMs = 30000;
        // How long a client gets to end after SIGTERM before SIGKILL.
        int stopWaitMs = 5000;
        std::atomic<bool> cancel{false};
        // Taken to decide between cancelling and replacing, so that a cancel never comes between
        // two renames.
        std::mutex decision;
        bool replacing = false;
        // Reports, called on the worker thread.
        std::function<void(const QString&)> status;
        std::function<void(int)> progress;
        std::function<void(const QString&)> errorBox;
        // Set when the worker is done with the run.
        std::mutex doneLock;
        std::condition_variable doneSignal;
        bool done = false;
    };
    enum class Result { VersionFileFailed, Refused, Finished, Failed, Cancelled };

    // programFolder ends with "/".
    explicit CQnUpdateDlg(const QString& programFolder, QWidget* parent = nullptr);
    ~CQnUpdateDlg() override;

    void SetProgramName(const QString& name) { m_programName = name; }
    void SetVersion(const QString& version) { m_version = version; }
    // False when url is not an http or https address with a host.
    bool SetVersionFileUrl(const QString& url);
    void SetProgramToStart(const QString& program, const QString& parameters) {
        m_programToStart = program;
        m_parameters = parameters;
    }
    // The update.ini the client verified, by its hex SHA-256: any other is refused.
    void SetVerifiedDescription(const QString& sha256) { m_verifiedDigest = sha256.trimmed().toLower(); }
    // The version installed now: only a higher one is installed. Without the client's word it is
    // BuiltInVersion(), the version this updater was built with.
    void SetInstalledVersion(double version) { m_installedVersion = version; }
    static double BuiltInVersion();
    // Tests shorten the client's grace time.
    void SetStopWaitMs(int ms) { m_stopWaitMs = ms; }
    // Message boxes go through this when set (tests), else a real box is shown.
    void SetMessageBox(std::function<void(const QString&)> box) { m_messageBox = std::move(box); }

    void OnInitDialog();
    void OnOK();
    void OnSysCommand(int command);
    // Stops a run before it renames anything and waits for the worker; the window may then go.
    void DestroyWindow();
    bool IsRunning() const { return m_worker.joinable(); }
    QString StatusText() const { return m_status; }

    // The worker's steps.
    static Result RunUpdate(Run& run);
    static Result InstallFiles(Run& run);
    // The key in the program folder's setting.ini that update.ini must be signed with.
    static QString UpdatePublicKey(const QString& programFolder);
    // Fetches one file into "<name>.upg" and checks it against its SHA-256 digest; false (with
    // the status said) otherwise.
    static bool DownloadFile(Run& run, const QString& path, const QString& digest);
    // The processes of this user whose executable is exePath (also when it was replaced or
    // deleted since they started).
    static std::vector<pid_t> FindProcess(const QString& exePath);
    // SIGTERM, and SIGKILL for those still there after waitMs.
    static void StopClient(const QString& exePath, int waitMs);

    // Controls by id, for tests.
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QProgressBar* Progress() const { return m_progress; }

signals:
    // The worker's run ended and the window shows its outcome.
    void runFinished();

protected:
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowStatus(const QString& text);
    void Finished(Result result);
    void ShowBox(const QString& text);

    QString m_programToStart, m_parameters, m_programName, m_scheme, m_server, m_versionPath, m_version;
    quint16 m_port = 0;
    QPushButton* m_ok = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    QString m_status;
    QString m_programFolder;
    QString m_heading, m_thanks;
    QPushButton* m_cancel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_headingLabel = nullptr;
    QLabel* m_thanksLabel = nullptr;
    QIcon m_icon;
    int m_stopWaitMs = 5000;
    QString m_verifiedDigest;
    double m_installedVersion = BuiltInVersion();
    std::function<void(const QString&)> m_messageBox;
    std::shared_ptr<Run> m_run;
    std::thread m_worker;
    // Where the worker's reports go; emptied when the window goes.
    struct ReportTarget {
        std::mutex lock;
        CQnUpdateDlg* window = nullptr;
    };
    std::shared_ptr<ReportTarget> m_target;
    bool m_closeWhenDone = false;
    // The client ended itself for this update: unless the update put the new one in place, the
    // old one is started again when the window closes.
    bool m_finished = false;
    void RestartClient();
};
