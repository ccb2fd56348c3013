#include "chat/chat_write_html_view.h"

#include "chat/chat.h"
#include "chat/chat_window_rules.h"
#include "chat/chat_write.h"
#include "core/app_messages.h"

#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMimeData>

CChatWriteHtmlView::CChatWriteHtmlView(ViewContext context, CChatWrite* panel)
    : CDropHtmlView(std::move(context), panel), m_panel(panel) {
    SetContextMenuMode(1);
    SetKeepsOwnPage(true);
    AddExternal(QStringLiteral("GotoVC"), [this](const QJsonArray& args) {
        if (!args.isEmpty() && args.at(0).toString() == QLatin1String("Paste"))
            QMetaObject::invokeMethod(
                this, [this] { Paste(); }, Qt::QueuedConnection);
        return QJsonValue();
    });
}

void CChatWriteHtmlView::OnInitialUpdate() {
    SetContextMenuMode(3);
    NavigateResource(198);
    watchFocusProxy();
}

void CChatWriteHtmlView::OnDocumentComplete(const QString&) {
    GetElementStyle(QStringLiteral("TEXT"), [this](bool present) {
        m_hasStyle = present;
        if (present)
            ApplyStyle();
        FocusElement(QStringLiteral("TEXT"));
    });
    watchFocusProxy();
}

void CChatWriteHtmlView::watchFocusProxy() {
    // The browser takes keys on a proxy widget it makes itself when it first renders; the
    // view's new children are watched as they come.
    if (QWidget* view = BrowserWidget()) {
        view->removeEventFilter(this);
        view->installEventFilter(this);
        for (QWidget* child : view->findChildren<QWidget*>()) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
}

void CChatWriteHtmlView::ApplyStyle() {
    if (!m_hasStyle)
        return;
    CallJScript(QStringLiteral("SetTextStyle"), {m_color, m_family, m_weight, m_style, m_decoration, m_size});
}

bool CChatWriteHtmlView::FilterKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // An editor outside a panel has no setting: Ctrl+Enter sends, as the settings' default.
        const int sendKey = m_panel ? m_panel->SendKey() : chatrules::kSendCtrlEnter;
        switch (chatrules::OnEnter(sendKey, modifiers & Qt::ControlModifier)) {
        case chatrules::EnterAction::Send:
            if (m_panel)
                m_panel->Send(nullptr);
            return true;
        case chatrules::EnterAction::NewLine:
        case chatrules::EnterAction::Pass:
            // A line break of our own: the browser's would wrap the line in a block of its own.
            CallJScript0(QStringLiteral("AddEnter"));
            return true;
        }
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (m_panel)
            m_panel->OnEscape();
        return true;
    }
    return chatrules::IsKeptFromPage(key, modifiers);
}

bool CChatWriteHtmlView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded && watched == BrowserWidget()) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The override arrives first; taking it keeps the keys from the window's shortcuts too.
        if (event->type() == QEvent::ShortcutOverride) {
            if (chatrules::IsKeptFromPage(key->key(), key->modifiers())) {
                event->accept();
                return true;
            }
            return CDropHtmlView::eventFilter(watched, event);
        }
        if (FilterKey(key->key(), key->modifiers()))
            return true;
    }
    return CDropHtmlView::eventFilter(watched, event);
}

namespace {

// The local files the data offers (dropped or on the clipboard).
QStringList droppedFiles(const QMimeData* data) {
    QStringList files;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

// A file manager offers the paths of the files it copied as text as well; that is no text of the
// user's own.
bool isOnlyThePaths(const QString& text, const QList<QUrl>& urls) {
    QStringList names;
    for (const QUrl& url : urls)
        names << url.toString() << url.toLocalFile();
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!names.contains(line.trimmed()))
            return false;
    return true;
}

} // namespace

int CChatWriteHtmlView::ChooseMixedPaste() {
    return ChooseMixedPasteMenu();
}

void CChatWriteHtmlView::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    const QStringList files = droppedFiles(data);
    // A picture comes before files, as the clipboard's formats are tried in that order.
    const bool picture = data->hasImage();
    bool takeKind = picture || !files.isEmpty();
    QString text = data->hasText() ? data->text() : QString();
    if (!files.isEmpty() && isOnlyThePaths(text, data->urls()))
        text.clear();
    bool takeText = !text.isEmpty();
    if (takeText && takeKind) {
        switch (ChooseMixedPaste()) {
        case kPastePicture:
            takeText = false;
            break;
        case kPasteBoth:
            break;
        default:
            // Plain text, and a menu closed without a choice.
            takeKind = false;
            break;
        }
    }
    if (takeKind && m_panel) {
        if (picture)
            m_panel->InsertClipboardPicture(2);
        else
            m_panel->PasteFiles(files);
    }
    if (takeText)
        CallJScript1(QStringLiteral("InsertPlainText"), text);
}

namespace {

bool offersFilesOrText(const QMimeData* data) {
    return data && (!droppedFiles(data).isEmpty() || data->hasText());
}

} // namespace

void CChatWriteHtmlView::OnDragEnter(QDragEnterEvent* event) {
    if (offersFilesOrText(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void CChatWriteHtmlView::OnDragOver(QDragMoveEvent* event) {
    if (offersFilesOrText(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void CChatWriteHtmlView::OnDrop(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    const QStringList files = droppedFiles(data);
    if (!files.isEmpty()) {
        if (m_panel)
            m_panel->DropFiles(files);
    } else if (data && data->hasText()) {
        CallJScript1(QStringLiteral("MoveToText"), data->text());
    } else {
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
