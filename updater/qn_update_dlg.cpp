/*
 * Runs an update behind a dialog. OnOK copies what the run needs into a Run and starts a worker
 * thread on RunUpdate, which fetches and checks update.ini, then has InstallFiles download, verify
 * and replace the listed files. The worker touches no widget: status, progress, boxes and the
 * result are posted to the window's thread, where Finished joins the worker and sets the buttons.
 * Cancelling and replacing are decided under one lock, so a run is either dropped before the first
 * rename or carried through. The language file must be chosen before the window is made.
 */
#include "updater/qn_update_dlg.h"

#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/ui.h"
#include "platform/update_description.h"
#include "platform/update_journal.h"
#include "platform/update_signature.h"
#include "updater/about_dlg.h"
#include "updater/dialog_units.h"
#include "updater/lang_string.h"
#include "updater/profile_text.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The pictures live in this static library: its resources must be registered by hand.
static void initUpdaterResources() {
    // The macro declares a function of its own, so it cannot be used inside a namespace; that is
    // why this helper stands outside the unnamed one below.
    Q_INIT_RESOURCE(qnupdate);
}

namespace {

constexpr int kAboutCommand = 16;
// The labels reach the list's right edge: the designed widths fit only the Chinese texts.
constexpr int kTextWidth = 196;

} // namespace

// The comma in m_icon's initializer registers the resources before the icon is looked up. The
// first status is fetched here too, so a language file selected later would not change it.
CQnUpdateDlg::CQnUpdateDlg(const QString& programFolder, QWidget* parent)
    : QDialog(parent), m_status(GetLangString("UPDATE_TEXT1")), m_programFolder(programFolder),
      m_icon((initUpdaterResources(), QIcon(QStringLiteral(":/qnupdate/icon/2.png")))),
      m_target(std::make_shared<ReportTarget>()) {
    // The worker's reports hold this object by shared pointer, so it outlives the window and can
    // tell them that the window is gone.
    m_target->window = this;
    setWindowTitle(QString::fromUtf8("ZAV PC客户端在线更新"));
    setFont(QFont(QString::fromUtf8("宋体"), 9));
    setFixedSize(DialogRect(0, 0, 327, 223).size());

    // Each control where the template puts it, under its id.
    const auto place = [](QWidget* control, const QRect& rect, int id) {
        control->setGeometry(rect);
        platform::SetDlgItemId(control, id);
    };
    // The labels' texts come from outside files: plain text on one line, never wrapped over the
    // controls below.
    const auto label = [&](const char* text, const QRect& rect, int id) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setTextFormat(Qt::PlainText);
        place(l, rect, id);
        // 8 units are 12 pixels; a substituted font with taller lines would be cut off, so the
        // label grows to the font's height.
        l->setFixedHeight(std::max(l->height(), l->fontMetrics().height()));
        return l;
    };
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap(QStringLiteral(":/qnupdate/bmp/131.bmp")));
    place(picture, DialogRect(0, 0, 109, 185), 1000);
    m_ok = new QPushButton(QString::fromUtf8("开始升级(&U)"), this);
    m_ok->setDefault(true);
    place(m_ok, DialogRect(191, 203, 75, 14), 1);
    m_cancel = new QPushButton(QString::fromUtf8("取消(&C)"), this);
    place(m_cancel, DialogRect(272, 203, 50, 14), 2);
    m_statusLabel = label("点击升级到最新版本", DialogRect(119, 171, kTextWidth, 8), 1012);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    place(m_progress, DialogRect(118, 152, 195, 12), 1002);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // One unit rounds down to 1 pixel; the added one gives the sunken line room for its dark and
    // its light edge.
    line->setGeometry(DialogRect(0, 193, 322, 1).adjusted(0, 0, 0, 1));
    m_thanksLabel = label("感谢使用“坤衡”产品！", DialogRect(119, 14, kTextWidth, 8), 1003);
    m_headingLabel = label("以下产品或组件可以升级到最新版本\u3000", DialogRect(119, 30, kTextWidth, 8), 1001);
    m_list = new QListWidget(this);
    place(m_list, DialogRect(118, 46, 196, 102), 1011);

    connect(m_ok, &QPushButton::clicked, this, &CQnUpdateDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CQnUpdateDlg::reject);
}

CQnUpdateDlg::~CQnUpdateDlg() {
    DestroyWindow();
}

// Takes the address apart for OnOK. A refused one returns false before anything is stored, so the
// earlier values stay.
bool CQnUpdateDlg::SetVersionFileUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    m_scheme = scheme;
    m_server = parsed.host();
    // Without a port in the address https gets 443 and http 80, so m_port holds a real port
    // afterwards.
    m_port = quint16(parsed.port(scheme == QLatin1String("https") ? 443 : 80));
    // Path and query stay percent-encoded, since RunUpdate appends them to the server part as
    // plain text.
    m_versionPath = parsed.path(QUrl::FullyEncoded);
    if (parsed.hasQuery())
        m_versionPath += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
    if (m_versionPath.isEmpty())
        m_versionPath = QStringLiteral("/");
    return true;
}

// Called by the application, not by Qt: after the setters, because the list entry shows m_version,
// and before the window is run. It replaces the constructor's built-in texts with those of the
// language file.
void CQnUpdateDlg::OnInitDialog() {
    setWindowIcon(m_icon);
    setWindowTitle(GetLangString("UPDATE_TEXT_TITLE"));
    m_list->clear();
    m_list->addItem(GetLangString("UPDATE_TEXT2") + m_version);
    m_heading = GetLangString("UPDATE_TEXT3");
    m_thanks = GetLangString("UPDATE_TEXT15");
    m_ok->setText(GetLangString("UPDATE_BTN1"));
    m_cancel->setText(GetLangString("UPDATE_BTN4"));
    m_headingLabel->setText(m_heading);
    m_thanksLabel->setText(m_thanks);
    m_statusLabel->setText(m_status);
}

void CQnUpdateDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Stands in for the window menu's about item, which a Linux window manager does not let us add.
    QMenu menu(this);
    menu.addAction(QString::fromUtf8("关于 QnUpdate(&A)..."), this, [this] { OnSysCommand(kAboutCommand); });
    menu.exec(event->globalPos());
}

void CQnUpdateDlg::OnSysCommand(int command) {
    if (command != kAboutCommand)
        return;
    CAboutDlg about(this);
    about.exec();
}

void CQnUpdateDlg::ShowStatus(const QString& status) {
    // Kept as well as shown: Finished logs the last status as the reason when a run installed
    // nothing.
    m_status = status;
    m_statusLabel->setText(status);
}

// Runs on the window's thread from a posted report. The worker does not wait for the answer, so
// Finished may be handled while the box is still open.
void CQnUpdateDlg::ShowBox(const QString& message) {
    if (m_messageBox) {
        m_messageBox(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    box.exec();
}

// One button serves three presses: start, try again after a failure, and leave after success. It
// is disabled at once and stays so until Finished enables it, so a second click cannot start a
// second run.
void CQnUpdateDlg::OnOK() {
    const QString caption = m_ok->text();
    m_ok->setEnabled(false);
    // Finished sets this caption after a successful run; the press then closes the window and
    // starts the client.
    if (caption == GetLangString("UPDATE_BTN3")) {
        accept();
        RestartClient();
        return;
    }
    // A started thread stays joinable until it is joined, even when its work is over, so this
    // holds until Finished has dealt with the run.
    if (m_worker.joinable())
        return;
    m_progress->setValue(0);
    // A new Run for each attempt: cancel and done start afresh, and the worker works on copies
    // while the window keeps its own members.
    m_run = std::make_shared<Run>();
    Run& run = *m_run;
    run.programName = m_programName;
    run.programFolder = m_programFolder;
    QUrl base;
    base.setScheme(m_scheme);
    base.setHost(m_server);
    base.setPort(m_port);
    run.serverBase = base.toString(QUrl::FullyEncoded);
    run.versionPath = m_versionPath;
    // Read at each press, so another try uses the key that setting.ini holds by then.
    run.publicKey = UpdatePublicKey(m_programFolder);
    run.verifiedDigest = m_verifiedDigest;
    run.installedVersion = m_installedVersion;
    run.stopWaitMs = m_stopWaitMs;
    // Reports reach the window through its own event queue; once it is gone they are dropped.
    // Reports reach the window through its own event queue, and only while it is there: a worker
    // abandoned by DestroyWindow finds no window.
    const std::shared_ptr<ReportTarget> target = m_target;
    const auto post = [target](std::function<void(CQnUpdateDlg*)> f) {
        // Held over both the test and the posting: DestroyWindow clears the pointer under the same
        // lock, so the window cannot go between the two.
        std::lock_guard lock(target->lock);
        if (CQnUpdateDlg* window = target->window)
            QMetaObject::invokeMethod(window, [window, f] { f(window); });
    };
    run.status = [post](const QString& s) { post([s](CQnUpdateDlg* w) { w->ShowStatus(s); }); };
    run.progress = [post](int p) { post([p](CQnUpdateDlg* w) { w->m_progress->setValue(p); }); };
    run.errorBox = [post](const QString& s) { post([s](CQnUpdateDlg* w) { w->ShowBox(s); }); };
    // The thread captures the shared Run and post, not this, so it can go on after the window is
    // destroyed.
    m_worker = std::thread([post, keep = m_run] {
        const Result result = RunUpdate(*keep);
        {
            // Set under the lock that DestroyWindow waits with; otherwise the signal could fall
            // between its test of done and its sleep and be missed.
            std::lock_guard lock(keep->doneLock);
            keep->done = true;
        }
        keep->doneSignal.notify_all();
        // The thread's last act, so the join in Finished has next to nothing to wait for.
        post([result](CQnUpdateDlg* w) { w->Finished(result); });
    });
}

// Runs on the window's thread. The join comes first because OnOK, reject and closeEvent take a
// joinable worker for a run in progress.
void CQnUpdateDlg::Finished(Result result) {
    if (m_worker.joinable())
        m_worker.join();
    if (result != Result::Finished && result != Result::Cancelled)
        qWarning().noquote() << "QnUpdate: the update was not installed:" << m_status;
    // OnOK left the button disabled: only the cases that enable it again, Finished and Failed,
    // allow another press.
    switch (result) {
    case Result::VersionFileFailed:
    case Result::Refused:
        // Only Cancel is left, as when the version file could not be fetched.
        break;
    case Result::Finished:
        m_finished = true;
        m_heading = GetLangString("UPDATE_TEXT7");
        m_headingLabel->setText(m_heading);
        m_ok->setText(GetLangString("UPDATE_BTN3"));
        ShowStatus(GetLangString("UPDATE_TEXT8"));
        m_progress->setValue(100);
        m_ok->setEnabled(true);
        break;
    case Result::Failed:
        // Whatever the bar reached, nothing was put in place.
        m_progress->setValue(0);
        m_ok->setText(GetLangString("UPDATE_BTN2"));
        m_ok->setEnabled(true);
        break;
    case Result::Cancelled:
        break;
    }
    emit runFinished();
    // Set by reject when the user cancelled during the run; the close it put off is done now.
    if (m_closeWhenDone) {
        if (!m_finished)
            RestartClient();
        // The base class's reject: our own would start the client a second time after a run that
        // did not finish.
        QDialog::reject();
    }
}

void CQnUpdateDlg::RestartClient() {
    if (m_programToStart.isEmpty())
        return;
    // A client that started the update from its menu is still running: one is enough.
    if (!m_finished && platform::update::isPlainName(m_programName) &&
        !FindProcess(m_programFolder + m_programName).empty())
        return;
    // Detached, so the client lives on when the updater ends. The parameters are split at blanks,
    // with double quotes keeping a part together.
    QProcess::startDetached(m_programFolder + m_programToStart, QProcess::splitCommand(m_parameters), m_programFolder);
}

// Reached from the Cancel button, from Escape and, through closeEvent, from the window's close
// button. During a run it only asks for the stop and returns; Finished closes the window later.
void CQnUpdateDlg::reject() {
    if (m_worker.joinable()) {
        // Before the renames the downloads are dropped at once; once they began the set is
        // finished first.
        if (m_run) {
            // The same lock under which InstallFiles makes its last check of cancel: the request
            // either comes in time for that check or no longer affects the replacing.
            std::lock_guard lock(m_run->decision);
            m_run->cancel = true;
        }
        m_closeWhenDone = true;
        m_ok->setEnabled(false);
        m_cancel->setEnabled(false);
        return;
    }
    // The client ended itself for the update: without a new one in place the old one goes on.
    if (!m_finished)
        RestartClient();
    QDialog::reject();
}

void CQnUpdateDlg::closeEvent(QCloseEvent* event) {
    if (m_worker.joinable()) {
        // The window has to stay until the run's result arrives, so the close becomes a cancel
        // request.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

// Ends a run that is still going when the window is destroyed: asks it to stop, cuts its reports
// off, then waits for it. Without a run it does nothing.
void CQnUpdateDlg::DestroyWindow() {
    if (!m_worker.joinable())
        return;
    std::shared_ptr<Run> run = m_run;
    {
        std::lock_guard lock(run->decision);
        run->cancel = true;
    }
    {
        std::lock_guard lock(m_target->lock);
        m_target->window = nullptr;
    }
    // Bounded: a run cut short here is finished by the journal at the next start.
    std::unique_lock lock(run->doneLock);
    // Leaves time for StopClient, which may wait stopWaitMs and then 5 seconds more. With a
    // stopWaitMs of 3000 the limit is 11 seconds.
    if (run->doneSignal.wait_for(lock, std::chrono::milliseconds(run->stopWaitMs * 2 + 5000),
                                 [&] { return run->done; })) {
        lock.unlock();
        m_worker.join();
    } else {
        // Destroying a joinable std::thread would terminate the program. The detached worker keeps
        // its Run and the report target alive through its shared pointers.
        m_worker.detach();
    }
}

// Runs on the worker thread and uses only run. The order matters: the description is
// authenticated, and compared with the one the client verified, before anything in it is read or
// written to disk.
CQnUpdateDlg::Result CQnUpdateDlg::RunUpdate(Run& run) {
    run.status(GetLangString("UPDATE_TEXT4"));
    platform::http::Options options;
    options.connectTimeoutMs = run.connectTimeoutMs;
    options.receiveTimeoutMs = run.receiveTimeoutMs;
    // No redirect is followed, so a server that answers with one ends in the failure branch below.
    options.maxRedirects = 0;
    // The description is held in memory, so its size is capped at 1 MiB, 1048576 bytes.
    options.maxBodyBytes = 1024 * 1024;
    options.cancel = &run.cancel;
    const platform::http::Response reply = platform::http::get(run.serverBase + run.versionPath, options);
    // Asked before the reply is judged: a fetch broken off by cancel is not ok either and would be
    // shown as a failure.
    if (run.cancel)
        return Result::Cancelled;
    // An error page is no version file: read as one it would finish the update without a file.
    if (!reply.ok() || reply.status != 200) {
        run.status(GetLangString("UPDATE_TEXT5"));
        return Result::VersionFileFailed;
    }
    // Whoever can change update.ini chooses the program the user runs next: it must be signed with
    // our key, or without a key have come over verified https.
    const platform::update::Authenticity trust =
        platform::update::authenticateDescription(run.serverBase + run.versionPath, reply.body, run.publicKey, options);
    // Authenticating is given the same options, cancel flag included, so a refusal may only mean
    // that the user cancelled.
    if (run.cancel)
        return Result::Cancelled;
    if (!trust.taken) {
        qWarning().noquote() << "QnUpdate: update.ini refused:" << trust.reason;
        run.status(GetLangString("UPDATE_TEXT_REFUSED"));
        return Result::Refused;
    }
    // The client checked one update.ini before it ended for it; a signed other one (an older
    // version's, say) served to this second request is not what the user agreed to.
    if (!run.verifiedDigest.isEmpty() && platform::update::descriptionDigest(reply.body) != run.verifiedDigest) {
        qWarning().noquote() << "QnUpdate: update.ini refused: not the one the client verified";
        run.status(GetLangString("UPDATE_TEXT_REFUSED"));
        return Result::Refused;
    }
    const platform::update::Description offered =
        platform::update::readDescription(reply.body, run.programName, run.installedVersion);
    // Only the version is judged here, before update.ini is written; the other problems are left
    // to InstallFiles.
    if (offered.problem == platform::update::Description::Problem::NotNewer) {
        qWarning().noquote() << "QnUpdate: update.ini refused: version" << offered.versionText
                             << "is not above the installed" << QString::number(run.installedVersion, 'f', 0);
        run.status(GetLangString("UPDATE_TEXT_NOT_NEWER"));
        return Result::Refused;
    }
    run.status(GetLangString("UPDATE_TEXT6"));
    // InstallFiles takes its file list from this saved copy, not from the reply, so the copy must
    // be in place first.
    if (!platform::writeFileAtomically(run.programFolder + QStringLiteral("update.ini"), reply.body, 0644)) {
        QString folder = run.programFolder;
        // The message adds its own slash: "/opt/client/" is shown as "/opt/client/update.ini". A
        // lone "/" is kept.
        if (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
            folder.chop(1);
        run.errorBox(QString::fromUtf8("%1/update.ini 文件创建不成功，请检查当前用户是否有创建文件权限。").arg(folder));
        run.status(GetLangString("UPDATE_TEXT5"));
        return Result::VersionFileFailed;
    }
    return InstallFiles(run);
}

// Works in two journalled phases. Download puts each new file beside the old one and verifies it,
// and any failure drops them all; Replace then stops the client and puts the whole set in place.
// The journal on disk is written ahead of each phase, so a killed run leaves a record of how far
// it came.
CQnUpdateDlg::Result CQnUpdateDlg::InstallFiles(Run& run) {
    namespace upd = platform::update;
    using Problem = upd::Description::Problem;
    QFile saved(run.programFolder + QStringLiteral("update.ini"));
    const upd::Description description = upd::readDescription(
        saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray(), run.programName, run.installedVersion);
    saved.close();
    switch (description.problem) {
    case Problem::None:
        break;
    case Problem::NotNewer:
        run.status(GetLangString("UPDATE_TEXT_NOT_NEWER"));
        return Result::Refused;
    case Problem::BadName:
        run.status(description.path + GetLangString("UPDATE_TEXT_INCOMPLETE"));
        return Result::Failed;
    case Problem::NoDigest:
        run.status(description.path + GetLangString("UPDATE_TEXT_NO_DIGEST"));
        return Result::Failed;
    }
    const QList<upd::ListedFile>& listed = description.files;
    upd::Journal journal;
    // The true is provisional: existed gets its real value just before the Replace journal is
    // written.
    for (const upd::ListedFile& l : listed)
        journal.entries.append({l.name, true});
    // With no files listed nothing is downloaded and the client is not stopped; update.ini is
    // removed and the run counts as finished.
    if (!listed.isEmpty()) {
        journal.phase = upd::Phase::Download;
        if (!upd::writeJournal(run.programFolder, journal)) {
            run.errorBox(
                GetLangString("UPDATE_TEXT11").replace(QStringLiteral("%s"), run.programFolder + listed.first().name));
            return Result::Failed;
        }
        upd::reachedStep("download-journal");
        // The journal goes last: if the run is killed in between, it still names the downloads
        // that are left.
        const auto dropDownloads = [&] {
            upd::discardDownloads(run.programFolder, journal.entries);
            QFile::remove(upd::journalPath(run.programFolder));
        };
        for (const upd::ListedFile& l : listed) {
            if (run.cancel || !DownloadFile(run, l.path, l.digest)) {
                dropDownloads();
                // DownloadFile also returns false when cancelled, so the flag is asked again to
                // tell the two apart.
                return run.cancel ? Result::Cancelled : Result::Failed;
            }
            upd::reachedStep("downloaded");
        }
        {
            // The last point at which a cancel counts. From here on the flag is not read again and
            // the replacing runs to its end.
            std::lock_guard lock(run.decision);
            if (run.cancel) {
                dropDownloads();
                return Result::Cancelled;
            }
            run.replacing = true;
        }
        journal.phase = upd::Phase::Replace;
        // Must be noted before replaceFiles: once new files are in place, it can no longer be seen
        // which names were there before.
        for (upd::Entry& e : journal.entries)
            e.existed = QFileInfo::exists(run.programFolder + e.name);
        // Still ahead of the first change: when this journal cannot be written the old files are
        // untouched and the client has not been stopped.
        if (!upd::writeJournal(run.programFolder, journal)) {
            dropDownloads();
            run.errorBox(
                GetLangString("UPDATE_TEXT11").replace(QStringLiteral("%s"), upd::journalPath(run.programFolder)));
            return Result::Failed;
        }
        upd::reachedStep("verified-journal");
        // Stopped only now, with every download verified, so a failed download does not cost the
        // user a running client. A name that is not plain skips the stop, but the files are still
        // replaced.
        if (upd::isPlainName(run.programName))
            StopClient(run.programFolder + run.programName, run.stopWaitMs);
        upd::reachedStep("client-stopped");
        const upd::Outcome outcome = upd::replaceFiles(run.programFolder, journal);
        if (!outcome.ok) {
            run.status(outcome.failedName + GetLangString("UPDATE_TEXT_NOT_REPLACED"));
            return Result::Failed;
        }
        run.status(listed.last().name + GetLangString("UPDATE_TEXT12"));
    }
    // Runs that end earlier leave the file there; the next run writes over it.
    QFile::remove(run.programFolder + QStringLiteral("update.ini"));
    return Result::Finished;
}

// Fetches one file into its name with ".upg" added. True means that the content matched the digest
// and was committed; the file it is to replace has not been touched.
bool CQnUpdateDlg::DownloadFile(Run& run, const QString& path, const QString& digest) {
    // "files/lib/a.so" gives "a.so"; without a slash lastIndexOf returns -1 and the whole path is
    // the name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString target = run.programFolder + name;
    run.status(GetLangString("UPDATE_TEXT9") + name);
    run.progress(0);

    // The new file gets the old one's permissions (the client must stay executable).
    mode_t mode = 0755;
    struct stat st;
    // 07777 keeps the permission bits with set-id and sticky and drops the file type. A file not
    // there before gets 0755.
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        mode = st.st_mode & 07777;
    platform::AtomicFile file(target + QStringLiteral(".upg"), mode);
    if (!file.open()) {
        run.errorBox(GetLangString("UPDATE_TEXT11").replace(QStringLiteral("%s"), target));
        return false;
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    bool writeFailed = false;
    // Writes and hashes each piece as it arrives, so the file is never held in memory whole.
    // Returning false ends the transfer; writeFailed remembers that the disk, not the network, was
    // the cause.
    const platform::http::BodySink sink = [&](const char* data, qint64 size) {
        if (!file.write(data, size)) {
            writeFailed = true;
            return false;
        }
        sha.addData(QByteArrayView(data, size));
        return true;
    };
    int lastPercent = 0;
    platform::http::Options options;
    options.connectTimeoutMs = run.connectTimeoutMs;
    options.receiveTimeoutMs = run.receiveTimeoutMs;
    options.maxRedirects = 0;
    options.cancel = &run.cancel;
    // The announced length is checked against the bytes on disk: no transfer coding in between.
    options.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    options.progress = [&](qint64 received, qint64 total) {
        // Without a usable length there is nothing to divide by: the bar waits for the end.
        if (total > 0) {
            // 1500 of 4000 bytes give 37. Only a changed percentage is posted, so small pieces do
            // not flood the window's event queue; more bytes than announced stay at 100.
            const int percent = int(std::min<qint64>(100, received * 100 / total));
            if (percent != lastPercent)
                run.progress(lastPercent = percent);
        }
        return true;
    };
    // The listed path may lack its leading slash, and its blanks are encoded: "files/a b.so" is
    // requested as "/files/a%20b.so".
    QString url = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    url = run.serverBase + QString::fromLatin1(QUrl(url, QUrl::TolerantMode).toEncoded());
    const platform::http::Response reply = platform::http::getStreamed(url, sink, options);
    if (run.cancel)
        return false;
    if (reply.status == 404) {
        run.status(name + GetLangString("UPDATE_TEXT10"));
        return false;
    }
    using platform::http::Error;
    // Failures to reach the server get a box with the error's own text. A failed write is kept
    // out, and like a broken transfer it ends in the status line below.
    if (!reply.ok() && !writeFailed &&
        (reply.error == Error::Connect || reply.error == Error::Tls || reply.error == Error::InvalidUrl ||
         reply.status == 0)) {
        run.errorBox(reply.errorText.left(1024));
        return false;
    }
    // Without an announced length the digest alone decides. An empty digest never passes, and the
    // listed one is lowered because toHex gives lower-case digits.
    const bool whole = reply.ok() && !writeFailed && reply.status == 200 &&
                       (reply.contentLength < 0 || file.written() == reply.contentLength) && !digest.isEmpty() &&
                       sha.result().toHex() == digest.trimmed().toLower().toLatin1();
    // The commit is tried only for a whole file; its own failure is reported in the same way.
    if (!whole || !file.commit()) {
        run.status(name + GetLangString("UPDATE_TEXT_INCOMPLETE"));
        return false;
    }
    run.progress(100);
    return true;
}

// A version text of "5.2.1", say, goes to versionNumber as "521".
double CQnUpdateDlg::BuiltInVersion() {
    // The client reads its version the same way: the dotted text without its dots.
    return platform::update::versionNumber(QStringLiteral(VANTREL_VERSION_TEXT).remove(QLatin1Char('.')));
}

QString CQnUpdateDlg::UpdatePublicKey(const QString& programFolder) {
    const QStringList lines = qnupdate::LoadProfileLines(programFolder + QStringLiteral("setting.ini"));
    return qnupdate::ProfileString(lines, QStringLiteral("Setting"), QStringLiteral("UpdatePublicKey"), QString())
        .trimmed();
}

// Finds this user's processes by the program they run, from the exe links in /proc, not by a name
// that another program could share.
std::vector<pid_t> CQnUpdateDlg::FindProcess(const QString& exePath) {
    const QFileInfo info(exePath);
    // The exe link holds a resolved path, so a folder reached through a symbolic link would not
    // match as given. Only the folder is resolved: the file itself may already be gone.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QByteArray wanted = QFile::encodeName(folder + QLatin1Char('/') + info.fileName());
    // Linux adds this to the link once the running file has been removed or replaced, so a client
    // still running the old copy is found too.
    const QByteArray replaced = wanted + " (deleted)";
    std::vector<pid_t> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        // Entries that are not numbers are no processes, and the updater must not find, and so
        // stop, itself.
        if (!numeric || pid == ::getpid())
            continue;
        const QByteArray dir = "/proc/" + entry.toLatin1();
        struct stat st;
        // Another user's client is not ours to stop, even where we could.
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        char buffer[4096];
        const ssize_t n = ::readlink((dir + "/exe").constData(), buffer, sizeof buffer);
        // The process may have ended meanwhile, or its link may not be readable. A full buffer may
        // hold a path cut short, which must not be compared.
        if (n <= 0 || n == ssize_t(sizeof buffer))
            continue;
        const QByteArray exe(buffer, qsizetype(n));
        if (exe == wanted || exe == replaced)
            found.push_back(pid);
    }
    return found;
}

// Asks with SIGTERM, waits up to waitMs, then kills what is left and waits up to 5 seconds more:
// with 3000, about 8 seconds at worst. It reports nothing, and the caller goes on in either case.
void CQnUpdateDlg::StopClient(const QString& exePath, int waitMs) {
    const auto waitGone = [&](int ms) {
        // The steady clock, so that setting the system time neither stretches nor cuts the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!FindProcess(exePath).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const std::vector<pid_t> first = FindProcess(exePath);
    if (first.empty())
        return;
    for (pid_t pid : first)
        ::kill(pid, SIGTERM);
    waitGone(waitMs);
    // Looked up afresh, not taken from first: a pid that has ended may belong to another program
    // by now, and a client started in the meantime is caught as well.
    for (pid_t pid : FindProcess(exePath))
        ::kill(pid, SIGKILL);
    waitGone(5000);
}
