/*
 * Connects the scripts of the conversation page with the chat window. Methods are registered under
 * the names the page calls; each finds the window by walking up the parents, parses the id it got
 * as text and hands the work over, and without a window it does nothing. Paths that come from the
 * page go through ReceivedFiles together with the receive folders before anything is opened. The
 * view also loads the display page, reports when it is complete, tries failed pictures again after
 * a delay, and stops keys and file drops that would replace the page.
 */
#include "chat/chat_display_html_view.h"

#include "chat/chat.h"
#include "chat/chat_display.h"
#include "chat/chat_host.h"
#include "chat/received_files.h"
#include "core/cust_record.h"
#include "core/qn_utility_web_page.h"
#include "core/record_arrays.h"
#include "core/text_conversions.h"
#include "platform/file_manager.h"

#include <QDesktopServices>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <utility>

namespace {

// A missing argument gives an empty string, and so does a number, because toString converts only
// text. The page must therefore pass ids as '12' and not as 12.
QString arg(const QJsonArray& args, int i) {
    return args.at(i).toString();
}

} // namespace

// One function shared by all views: assigning through the reference changes how every one of them
// opens files. fromLocalFile takes the path literally, so a '#' or '%' in a file name is not read
// as part of a URL.
std::function<bool(const QString&)>& CChatDisplayHtmlView::Opener() {
    static std::function<bool(const QString&)> open = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return open;
}

// Shared like Opener(). The callback is handed on because the answer that nothing showed the item
// can come after this call has returned.
ReceivedFiles::Shower& CChatDisplayHtmlView::ItemShower() {
    static ReceivedFiles::Shower show = [](const QString& path, std::function<void()> unshown) {
        platform::showItemInFileManager(path, std::move(unshown));
    };
    return show;
}

CChatDisplayHtmlView::CChatDisplayHtmlView(ViewContext context, QWidget* parent)
    : CKemHtmlView(std::move(context), parent) {
    // A steady clock, so that changing the system time neither shortens nor stretches the wait for
    // a retry. It is started as it is created, since elapsed() needs a started timer, and all
    // views read the same one.
    m_clock = [] {
        static QElapsedTimer steady = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return steady.elapsed();
    };
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    // A coarse timer may be off by about 5 percent, 150 ms on 3 s, and firing early would cost
    // OnTimer another round.
    m_retry->setTimerType(Qt::PreciseTimer);
    m_retry->setInterval(kRetryDelayMs);
    QObject::connect(m_retry, &QTimer::timeout, this, [this] { OnTimer(kRetryTimerId); });
    addScriptMethods();
    // The filter sits on the browser widget because that is where keys and drops arrive.
    BrowserWidget()->installEventFilter(this);
    // Peers' links must not take the conversation to their pages.
    SetKeepsOwnPage(true);
}

CChatDisplayHtmlView::~CChatDisplayHtmlView() {
    m_pending.clear();
}

void CChatDisplayHtmlView::addScriptMethods() {
    using Method = void (CChatDisplayHtmlView::*)(const QString&);
    // These names are the contract with the page: renaming one side alone breaks the link. Each
    // takes one text argument; ImgLoadErr needs two and is registered apart.
    const std::pair<const char*, Method> methods[] = {
        {"SendFileCancel", &CChatDisplayHtmlView::SendFileCancel},
        {"SendFileSave", &CChatDisplayHtmlView::SendFileSave},
        {"SendFileSaveAs", &CChatDisplayHtmlView::SendFileSaveAs},
        {"SendFileNext", &CChatDisplayHtmlView::SendFileNext},
        {"SendFileReject", &CChatDisplayHtmlView::SendFileReject},
        {"SendFileRejectWaiting", &CChatDisplayHtmlView::SendFileRejectWaiting},
        {"SendFileSaveWaiting", &CChatDisplayHtmlView::SendFileSaveWaiting},
        {"OpenSendFile", &CChatDisplayHtmlView::OpenSendFile},
        {"OpenSendZipFile", &CChatDisplayHtmlView::OpenSendZipFile},
        {"SendToOffline", &CChatDisplayHtmlView::SendToOffline},
        {"SendOfflineFileCancel", &CChatDisplayHtmlView::SendOfflineFileCancel},
        {"SendOfflineFileSave", &CChatDisplayHtmlView::SendOfflineFileSave},
        {"SendOfflineFileSaveAs", &CChatDisplayHtmlView::SendOfflineFileSaveAs},
        {"SendOfflineFileReject", &CChatDisplayHtmlView::SendOfflineFileReject},
        {"NotRemind", &CChatDisplayHtmlView::NotRemind},
        {"SendRecord", &CChatDisplayHtmlView::SendRecord},
        {"CompressFolderCancel", &CChatDisplayHtmlView::CompressFolderCancel},
        {"OpenSendFolder", &CChatDisplayHtmlView::OpenSendFolder},
    };
    for (const auto& [name, method] : methods) {
        // The member pointer is copied into the lambda, since the table is gone by the time the
        // page calls.
        AddExternal(QString::fromLatin1(name), [this, method = method](const QJsonArray& args) {
            (this->*method)(arg(args, 0));
            return QJsonValue();
        });
    }
    AddExternal(QStringLiteral("ImgLoadErr"), [this](const QJsonArray& args) {
        ImgLoadErr(arg(args, 0), arg(args, 1));
        return QJsonValue();
    });
    // The call-state links: their blocks and calls come with the call work; until then they are
    // answered and do nothing.
    for (const char* name :
         {"SendVideoConcel", "SendAudioConcel", "RecvVideoAgree", "RecvVideoReject", "RecvAudioAgree",
          "RecvAudioReject", "RecvVideoStop", "RecvAudioStop", "VideoStop", "AudioStop"})
        AddExternal(QString::fromLatin1(name), [](const QJsonArray&) { return QJsonValue(); });
}

// Walks the whole chain, so widgets placed between the view and its panel do no harm. Looked up at
// each call rather than stored, which also holds if the view is moved.
CChatDisplay* CChatDisplayHtmlView::panel() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* display = qobject_cast<CChatDisplay*>(w))
            return display;
    return nullptr;
}

// The search starts above the panel, so a view outside a panel finds no chat window and its links
// do nothing.
CChat* CChatDisplayHtmlView::chat() const {
    CChatDisplay* display = panel();
    for (QWidget* w = display ? display->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* c = qobject_cast<CChat*>(w))
            return c;
    return nullptr;
}

void CChatDisplayHtmlView::OnInitialUpdate() {
    SetContextMenuMode(2);
    // The same page that CChatDisplay::ReloadPage loads.
    NavigateResource(199);
}

// The order matters: m_onLoaded first marks the panel as loaded and sends what waited there, and
// only then is the chat window told to flush, so its messages follow and meet a page that is
// ready. Only the nearest chat window is told.
void CChatDisplayHtmlView::OnDocumentComplete(const QString& url) {
    CKemHtmlView::OnDocumentComplete(url);
    if (m_onLoaded)
        m_onLoaded();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* chat = dynamic_cast<CChat*>(w)) {
            platform::sendMessage(chat, WM_CHAT_FLUSH_PENDING, 0);
            break;
        }
    }
}

// Both key events are needed: accepting ShortcutOverride keeps a shortcut of the window from
// taking the key, and the KeyPress that follows is swallowed here.
bool CChatDisplayHtmlView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the Ctrl bit is tested, so Ctrl+Shift+N is caught as well, and F5 with any
        // modifier.
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        // Reloading would empty the conversation; a new window would show the bare page.
        if (key->key() == Qt::Key_F5 || (ctrl && key->key() == Qt::Key_N)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Files dropped on the conversation are taken and nothing is done with them: the page
        // would otherwise navigate to the file.
        auto* drop = static_cast<QDropEvent*>(event);
        // The cast holds for all three events, as drag events derive from QDropEvent. Dragged text
        // without URLs goes on to the base class.
        if (drop->mimeData() && drop->mimeData()->hasUrls()) {
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return CKemHtmlView::eventFilter(watched, event);
}

// --- pictures ----------------------------------------------------------------------------------

void CChatDisplayHtmlView::ImgLoadErr(const QString& id, const QString& source) {
    m_pending.append({id, QString(source).remove(QStringLiteral("file:///"))});
    // The retry runs once, 3 s after the last error, for every picture queued meanwhile.
    m_retryDue = m_clock() + kRetryDelayMs;
    // Starting a running timer restarts it: errors at 0 s and 2 s are both retried at 5 s.
    m_retry->start(kRetryDelayMs);
}

void CChatDisplayHtmlView::OnTimer(int id) {
    if (id != kRetryTimerId)
        return;
    // If the timer fires at 4990 with the retry due at 5000, it is started again for the 10 ms
    // left. The cap keeps the value within int and the wait within one delay.
    const qint64 left = m_retryDue - m_clock();
    if (left > 0) {
        m_retry->start(int(std::min<qint64>(left, kRetryDelayMs)));
        return;
    }
    m_retry->stop();
    retryPictures();
}

void CChatDisplayHtmlView::retryPictures() {
    // The list is swapped out first, so a picture that fails again joins a fresh list and gets its
    // own delay instead of changing the one being walked.
    const auto pending = std::exchange(m_pending, {});
    for (const auto& [id, source] : pending)
        CallJScript2(QStringLiteral("LoadImageSrc"), id, source);
}

// The window opens without an address; its page is returned for the new content to load into.
// Without a window the result is null.
QWebEnginePage* CChatDisplayHtmlView::OnNewWindow2() {
    IWebPageWindow* window =
        CQNUtility::OpenWebPageWindow(QString(), CQNUtility::SW_SHOWNORMAL, 1, kNewWindowWidth, kNewWindowHeight, 0, 1);
    return window ? window->GetPageDispatch() : nullptr;
}

// --- links handed to the chat window -----------------------------------------------------------

void CChatDisplayHtmlView::SendFileCancel(const QString& id) {
    if (CChat* c = chat())
        c->CancelFileSend(StringToInt(id));
}

// Concerns an offline offer, so the number is a slot and not the id of a direct transfer.
void CChatDisplayHtmlView::SendFileNext(const QString& slot) {
    if (CChat* c = chat())
        c->DeferOfflineFile(StringToInt(slot));
}

void CChatDisplayHtmlView::SendFileReject(const QString& id) {
    if (CChat* c = chat())
        c->RejectFile(StringToInt(id));
}

void CChatDisplayHtmlView::SendToOffline(const QString& id) {
    if (CChat* c = chat())
        c->SwitchToOffline(StringToInt(id));
}

void CChatDisplayHtmlView::SendOfflineFileCancel(const QString& slot) {
    if (CChat* c = chat())
        c->CancelOfflineUpload(StringToInt(slot));
}

void CChatDisplayHtmlView::SendOfflineFileReject(const QString& slot) {
    if (CChat* c = chat())
        c->RejectOfflineFile(StringToInt(slot));
}

// Parsed as 64 bits because compression ids are int64_t throughout; StringToInt could not hold the
// larger ones.
void CChatDisplayHtmlView::CompressFolderCancel(const QString& id) {
    if (CChat* c = chat())
        c->CancelFolderCompression(StringToInt64(id));
}

void CChatDisplayHtmlView::SendRecord(const QString&) {
    // Sending or dropping a recorded voice message comes with the voice work.
}

// CChatDisplay also calls this directly when files are received automatically. The flag is all
// that differs from SendFileSaveAs.
void CChatDisplayHtmlView::SendFileSave(const QString& id) {
    if (CChat* c = chat())
        c->SaveDirectFile(StringToInt(id), false);
}

// Acts on the waiting offers together, so the argument is ignored; it is there to fit the method
// table.
void CChatDisplayHtmlView::SendFileRejectWaiting(const QString&) {
    if (CChat* c = chat())
        c->RejectWaitingOffers();
}

void CChatDisplayHtmlView::SendFileSaveWaiting(const QString&) {
    if (CChat* c = chat())
        c->SaveWaitingOffers();
}

void CChatDisplayHtmlView::SendFileSaveAs(const QString& id) {
    if (CChat* c = chat())
        c->SaveDirectFile(StringToInt(id), true);
}

// --- saving ------------------------------------------------------------------------------------

void CChatDisplayHtmlView::SendOfflineFileSave(const QString& slot) {
    CChat* c = chat();
    if (!c)
        return;
    const int n = StringToInt(slot);
    // The path is worked out from the offered name, without asking the user, which lets automatic
    // receiving use this method too.
    const QString path = c->ReceivePath(c->GetOfflineFileName(n));
    // A name that leaves no file name is not saved onto the folder itself.
    if (!path.isEmpty())
        c->SaveOfflineFile(n, path);
}

void CChatDisplayHtmlView::SendOfflineFileSaveAs(const QString& slot) {
    CChat* c = chat();
    if (!c)
        return;
    const int n = StringToInt(slot);
    // The offered name is reduced to a plain file name before it is proposed, so folders in it
    // play no part.
    const QString name = CChat::PlainFileName(c->GetOfflineFileName(n));
    const QString chosen = c->ChooseSavePath(name);
    // Nothing was chosen: no save starts and the offer is left as it was.
    if (chosen.isEmpty())
        return;
    // The offered name goes along because the chosen path may have been typed without an
    // extension.
    c->SaveOfflineFile(n, CChat::CompleteExtension(chosen, name));
}

void CChatDisplayHtmlView::NotRemind(const QString& uid) {
    CChat* c = chat();
    if (!c)
        return;
    // A uid without a record changes nothing.
    if (CUserRecord* user = c->Host().FindUserRecord(StringToInt(uid)))
        user->m_remind = 0;
}

// --- opening -----------------------------------------------------------------------------------

namespace {

// Told in the chat window's own box, after the page's call has returned (the box runs a loop of
// its own), and only while the window lives: the answer that nothing showed the item may come
// late.
ReceivedFiles::Teller TellInChat(CChat* c) {
    // The chat window is tested twice, when the answer comes and when the timer fires, because it
    // may close in either gap. The item is copied, as the caller's string may be gone by then.
    return [chat = QPointer<CChat>(c)](const QString& item) {
        if (!chat)
            return;
        QTimer::singleShot(0, chat.data(), [chat, item] {
            if (chat && chat->m_tell)
                chat->m_tell(ReceivedFiles::UnshownText(item));
        });
    };
}

} // namespace

// The path comes from the page, so it is passed with the receive folders instead of going straight
// to Opener().
void CChatDisplayHtmlView::OpenSendFile(const QString& path) {
    if (CChat* c = chat())
        ReceivedFiles::OpenFile(path, c->ReceiveFolders(), Opener(), ItemShower(), &c->Services().log, TellInChat(c));
}

void CChatDisplayHtmlView::OpenSendFolder(const QString& path) {
    if (CChat* c = chat())
        ReceivedFiles::OpenFolder(path, c->ReceiveFolders(), Opener(), ItemShower(), &c->Services().log, TellInChat(c));
}

void CChatDisplayHtmlView::OpenSendZipFile(const QString& path) {
    // Unpacked beside itself by the chat window's safe unpacking, which then shows the folder;
    // nothing is started.
    CChat* c = chat();
    if (!c)
        return;
    // An empty answer means there is no item to unpack in the receive folders, and the click ends
    // here.
    const QString archive = ReceivedFiles::ItemInside(path, c->ReceiveFolders());
    if (!archive.isEmpty())
        c->OpenReceivedArchive(archive);
}
