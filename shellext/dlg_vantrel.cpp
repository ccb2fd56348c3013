/*
 * Hands a list of files to a running client, or starts one with it. Create leads through the lock
 * and the published endpoint to askNext, which asks the found clients one after another while
 * OnCopyData collects their answers in m_arrWndInfo. finishAsking then chooses: no answer starts
 * the client, one gets the files at once, and several are shown as a list to pick from. The
 * waiting is done with timers and callbacks, so an event loop must run. The dialog deletes itself
 * in finish(), so it must live on the heap.
 */
#include "shellext/dlg_vantrel.h"

#include "platform/com.h"
#include "platform/local_endpoint.h"
#include "platform/ui.h"
#include "shellext/ext_language.h"
#include "shellext/my_list_box.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Serves both as the name the answering endpoint is published under and as the text sent in the
// question.
const QString CDlgVantrel::kCaption = QStringLiteral("Vantreldll");
const QString CDlgVantrel::kClientTitle = QStringLiteral("聿川OA沃澜");

namespace {

constexpr uint32_t kQueryData = 1;
constexpr int kMaxCandidates = 100;
constexpr int kLockRetryMs = 20;
constexpr int kHandOverWaitMs = 5000;
constexpr int kRowHeight = 40;
// Template 202 in dialog units of "MS Shell Dlg" 8 (6 x 13 pixels per 4 x 8 units).
const QSize kDialogSize(270, 195);
// The scale above also gives this width: 166 units * 6 / 4 = 249 pixels.
const QRect kListPlace(11, 11, 249, 172);

} // namespace

// Splits id, online flag, name and avatar path: "u1_1_Ann_/p/a.png" gives "u1", 1, "Ann" and
// "/p/a.png". Without any "_" the text is no answer.
std::optional<CVantrelWndInfo> ParseClientAnswer(const QString& text) {
    qsizetype at = text.indexOf(QLatin1Char('_'));
    if (at < 0)
        return std::nullopt;
    CVantrelWndInfo info;
    info.m_strUserId = text.left(at);
    QString rest = text.mid(at + 1);
    // A field whose closing "_" is missing stays empty; what follows the last "_" found is the
    // avatar path.
    at = rest.indexOf(QLatin1Char('_'));
    if (at < 0) {
        info.m_strAvatar = rest;
        return info;
    }
    info.m_nOnline = rest.left(at) == QLatin1String("1") ? 1 : 0;
    rest = rest.mid(at + 1);
    // A closing "_" means that no avatar follows: "Ann_" is just the name.
    if (rest.endsWith(QLatin1Char('_'))) {
        info.m_strName = rest.chopped(1);
        return info;
    }
    // Looks for the "_" before an absolute path first, so a name may hold one itself:
    // "A_B_/p/b.png" gives "A_B". Otherwise the first "_" ends the name.
    at = rest.lastIndexOf(QLatin1String("_/"));
    if (at < 0)
        at = rest.indexOf(QLatin1Char('_'));
    if (at < 0) {
        info.m_strAvatar = rest;
        return info;
    }
    info.m_strName = rest.left(at);
    info.m_strAvatar = rest.mid(at + 1);
    return info;
}

CDlgVantrel::CDlgVantrel(platform::com::ModuleLock* module, DlgVantrelOptions options)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_module(module), m_options(std::move(options)) {
    // The window keeps the library loaded until its work is done.
    if (m_module)
        m_module->Lock();
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] { askNext(); });
    m_lockTimer.setSingleShot(true);
    connect(&m_lockTimer, &QTimer::timeout, this, [this] { acquireLock(); });
}

CDlgVantrel::~CDlgVantrel() {
    // The endpoint's handler calls into this object, so it goes before anything else is taken
    // down.
    m_endpoint.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_module)
        m_module->Unlock();
}

// m_strPathList must be filled before this call: when the lock is free and no client is found, the
// whole run down to startClient happens inside it.
void CDlgVantrel::Create() {
    setWindowTitle(kCaption);
    setFixedSize(kDialogSize);
    move(0, 0);
    m_list = new CMyListBox(this);
    m_list->setGeometry(kListPlace);
    platform::SetDlgItemId(m_list, IDC_LIST);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnListDblClk(); });
    OnInitDialog();
}

bool CDlgVantrel::OnInitDialog() {
    FindClients();
    return true;
}

void CDlgVantrel::FindClients() {
    // One asker at a time per user: the clients answer to whichever window publishes the caption.
    const QString folder =
        m_options.endpointFolder.isEmpty() ? platform::LocalEndpointFolder() : m_options.endpointFolder;
    // If the open fails, the descriptor of -1 makes acquireLock go on without a lock. O_CLOEXEC
    // keeps a program started meanwhile from inheriting the descriptor and holding the lock on.
    if (!folder.isEmpty() && platform::PrepareLocalEndpointFolder(folder))
        m_lockFd = ::open(QFile::encodeName(folder + QStringLiteral("/Vantreldll.lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    acquireLock();
}

// Tries without blocking and comes back by timer, so the host's event loop keeps running. With
// lockWaitMs at 50 the counter goes 20, 40, 60: three retries, and after the last one it asks
// without the lock.
void CDlgVantrel::acquireLock() {
    if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (m_lockWaited < m_options.lockWaitMs) {
            m_lockWaited += kLockRetryMs;
            m_lockTimer.start(kLockRetryMs);
            return;
        }
        qWarning("VantrelExt: another hand-over holds the lock too long; asking without it");
    }
    publishAndAsk();
}

void CDlgVantrel::publishAndAsk() {
    // Published before any client is asked, because the answers come to this endpoint.
    m_endpoint = std::make_unique<platform::LocalEndpointServer>(
        [this](uint32_t dwData, const QString& text) { return uint32_t(OnCopyData(dwData, text)); });
    if (!m_endpoint->Listen(kCaption, m_options.endpointFolder)) {
        qWarning("VantrelExt: cannot publish the hand-over window; no client can answer");
        m_endpoint.reset();
    }
    m_arrWndInfo.clear();
    m_candidates = m_endpoint ? platform::FindLocalEndpoints(kClientTitle, m_options.endpointFolder, kMaxCandidates)
                              : QStringList();
    // askNext counts up before it looks, so -1 makes the first one asked index 0. An empty list,
    // also the result of a failed Listen, ends the asking at once.
    m_nAsked = -1;
    askNext();
}

// Moves on to the next client. It is called after an answer, when the wait runs out and when a
// client could not be reached.
void CDlgVantrel::askNext() {
    m_answerTimer.stop();
    if (++m_nAsked >= m_candidates.size()) {
        finishAsking();
        return;
    }
    m_answered = false;
    const int asked = m_nAsked;
    // The callback may come after the dialog is gone; the pointer is null then.
    QPointer<CDlgVantrel> self(this);
    // The client answers to our endpoint on its own; its handler's result only says whether it
    // was reached at all. A dead or hung client is passed over.
    platform::PostLocalFrame(
        m_candidates.at(asked), kQueryData, QStringLiteral("0_") + kCaption,
        [self, asked](std::optional<uint32_t> result) {
            // The index was copied when the question went out, so a failure reported after the
            // asking has moved on does not skip another client.
            if (self && !result && self->m_nAsked == asked && !self->m_answered)
                self->askNext();
        },
        m_options.answerWaitMs);
    m_answerTimer.start(m_options.answerWaitMs);
}

int CDlgVantrel::OnCopyData(uint32_t, const QString& text) {
    std::optional<CVantrelWndInfo> info = ParseClientAnswer(text);
    if (!info)
        return 0;
    // Only the client being asked answers now; anything else is late or not an answer.
    if (m_nAsked < 0 || m_nAsked >= m_candidates.size() || m_answered)
        return 0;
    // The answer does not say which endpoint sent it, so it is credited to the client being asked.
    info->m_client = m_candidates.at(m_nAsked);
    m_arrWndInfo.append(*info);
    m_answered = true;
    // Put off until this handler has returned: after the last client askNext destroys the
    // endpoint, which is still delivering this message.
    QTimer::singleShot(0, this, [this] { askNext(); });
    return 0;
}

void CDlgVantrel::finishAsking() {
    m_candidates.clear();
    m_nAsked = -1;
    // The endpoint and the lock are given up before the list is shown, so another window can ask
    // while the user is still choosing.
    m_endpoint.reset();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    if (m_arrWndInfo.isEmpty()) {
        startClient();
        return;
    }
    if (m_arrWndInfo.size() == 1) {
        handOver(m_arrWndInfo.first().m_client);
        return;
    }
    // Rows are added in the order of m_arrWndInfo, and OnListDblClk relies on that to find the
    // client. The avatar index is separate: with avatars for the first and third client only, the
    // third row holds index 1.
    for (const CVantrelWndInfo& info : m_arrWndInfo) {
        int data;
        if (!info.m_strAvatar.isEmpty()) {
            m_list->m_avatars.append(info.m_strAvatar);
            data = int(m_list->m_avatars.size() - 1);
        } else {
            data = info.m_nOnline ? CMyListBox::kOnlineNoAvatar : CMyListBox::kOfflineNoAvatar;
        }
        m_list->AddItem(data, info.m_strName);
    }
    m_list->SetItemHeight(kRowHeight);
    move(0, 0);
    show();
}

void CDlgVantrel::startClient() {
    const QString folder = m_options.programFolder;
    const QString program = folder + QStringLiteral("/vantrelPro");
    if (folder.isEmpty() || !QFileInfo(program).isExecutable()) {
        ShowMessage(m_module, shellext::GetLangString(QStringLiteral("EXT_NO_CLIENT"),
                                                      QStringLiteral("vantrelPro is not running, and it is not "
                                                                     "installed beside the extension (%1)."),
                                                      folder)
                                  .arg(program));
        finish();
        return;
    }
    // The path list goes as one argument without a shell, so spaces and quotes in file names need
    // no escaping. Being detached, the client outlives the process that started it.
    if (!QProcess::startDetached(program, {m_strPathList}, folder)) {
        ShowMessage(m_module, shellext::GetLangString(QStringLiteral("EXT_START_FAILED"),
                                                      QStringLiteral("vantrelPro (%1) could not be started."), folder)
                                  .arg(program));
    }
    finish();
}

// Sends the files behind "1_", where the question had "0_". The dialog stays alive until the
// callback comes and then finishes whether or not the client took them; a failure is only logged.
void CDlgVantrel::handOver(const QString& client) {
    QPointer<CDlgVantrel> self(this);
    platform::PostLocalFrame(
        client, kQueryData, QStringLiteral("1_") + m_strPathList,
        [self](std::optional<uint32_t> result) {
            if (!result)
                qWarning("VantrelExt: the client did not take the files");
            if (self)
                self->finish();
        },
        kHandOverWaitMs);
}

void CDlgVantrel::OnListDblClk() {
    const int row = m_list ? m_list->currentRow() : -1;
    if (row < 0 || row >= m_arrWndInfo.size() || m_finished)
        return;
    hide();
    handOver(m_arrWndInfo.at(row).m_client);
}

// QDialog::closeEvent calls reject() on a visible dialog, so finish() can run twice for one close;
// its m_finished check makes the second call do nothing.
void CDlgVantrel::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    finish();
}

void CDlgVantrel::reject() {
    QDialog::reject();
    finish();
}

void CDlgVantrel::finish() {
    if (m_finished)
        return;
    m_finished = true;
    hide();
    // Deletion waits for the event loop because finish() is called from this object's own event
    // handlers and callbacks.
    deleteLater();
}

// The box has no parent, since the dialog is usually deleted right after this call. It therefore
// takes a module lock of its own, released when the box is destroyed, which keeps the library's
// code loaded while it is open.
void CDlgVantrel::ShowMessage(platform::com::ModuleLock* module, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("VantrelExt"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Outside text shown as text only.
    box->setTextFormat(Qt::PlainText);
    if (module) {
        module->Lock();
        QObject::connect(box, &QObject::destroyed, [module] { module->Unlock(); });
    }
    box->show();
}
