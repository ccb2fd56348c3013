#include "tools/note_view.h"

#include "core/markup_escape.h"
#include "platform/messages.h"

#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

namespace {

const QString kText = QStringLiteral("TEXT");

bool offersFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

// The code point of a character reference's body ("#60", "#x3c", "lt"), or -1.
int referencedCodePoint(const QString& name) {
    static const QHash<QString, int> named{{QStringLiteral("amp"), '&'},   {QStringLiteral("lt"), '<'},
                                           {QStringLiteral("gt"), '>'},    {QStringLiteral("quot"), '"'},
                                           {QStringLiteral("apos"), '\''}, {QStringLiteral("nbsp"), 0xA0}};
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        const uint value = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return -1;
        return int(value);
    }
    return named.value(name, -1);
}

} // namespace

CNoteView::CNoteView(ViewContext context, QWidget* parent) : CDropHtmlView(std::move(context), parent) {
    SetKeepsOwnPage(true);
    AddExternal(QStringLiteral("EditWeb"), [this](const QJsonArray&) {
        reportEditing();
        return QJsonValue();
    });
    AddExternal(QStringLiteral("GotoVC"), [this](const QJsonArray& args) {
        // The page waits for the answer: the paste, which may open a menu, runs afterwards.
        if (!args.isEmpty() && args.at(0).toString() == QLatin1String("Paste"))
            QMetaObject::invokeMethod(
                this, [this] { Paste(); }, Qt::QueuedConnection);
        return QJsonValue(0);
    });
}

QString CNoteView::ContentFromValue(const QString& value) {
    return EscapeMarkup(value, MarkupEscape::HtmlText);
}

QString CNoteView::ValueFromContent(const QString& content) {
    QString out;
    out.reserve(content.size());
    qsizetype i = 0;
    while (i < content.size()) {
        const QChar c = content.at(i);
        if (c == QLatin1Char('&')) {
            const qsizetype end = content.indexOf(QLatin1Char(';'), i + 1);
            if (end > i + 1 && end - i <= 10) {
                const int code = referencedCodePoint(content.mid(i + 1, end - i - 1));
                if (code >= 0) {
                    out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                    i = end + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

void CNoteView::OnInitialUpdate() {
    SetContextMenuMode(3);
    NavigateResource(kPageId);
    watchFocusProxy();
}

void CNoteView::OnDocumentComplete(const QString&) {
    GetElementStyle(kText, [this](bool present) {
        m_pStyle = present;
        if (present) {
            ReapplyViewSettings();
            ShowContentNow();
            SetZoom(m_zoom);
        }
        FocusElement(kText);
    });
    watchFocusProxy();
}

void CNoteView::ShowContentNow() {
    if (m_pStyle)
        SetFieldValue(kText, ValueFromContent(m_content));
}

void CNoteView::SetZoom(const QString& zoom) {
    m_zoom = zoom;
    if (m_pStyle)
        CallJScript1(QStringLiteral("SetZoom"), zoom);
}

void CNoteView::ReapplyViewSettings() {
    if (!m_pStyle)
        return;
    CallJScript(QStringLiteral("SetTextStyle"),
                {m_color, m_fontFamily, m_fontWeight, m_fontStyle, m_textDecoration, m_fontSize, m_backColor});
}

void CNoteView::ReadContent(TextDone done) {
    if (!m_pStyle) {
        if (done)
            done(0, QString());
        return;
    }
    GetFieldValue(kText, [done = std::move(done)](int ok, const QString& value) {
        if (done)
            done(ok, ok ? ContentFromValue(value) : QString());
    });
}

void CNoteView::UpdateSign() {
    CallJScript0(QStringLiteral("UpdateSign"));
}

void CNoteView::reportEditing() {
    if (m_pOwner)
        platform::postMessage(m_pOwner, WM_NOTE_RELOAD, 0, 0);
}

bool CNoteView::FilterKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_F5)
        return true;
    if (modifiers & Qt::ControlModifier) {
        const bool keypad = modifiers & Qt::KeypadModifier;
        switch (key) {
        case Qt::Key_F:
        case Qt::Key_N:
        case Qt::Key_O:
        case Qt::Key_P:
        case Qt::Key_S:
        case Qt::Key_F1:
        case Qt::Key_F4:
            return true;
        // The keypad's 6, point and slash share their key numbers with the letters above in
        // lower case; only the keypad keys are meant.
        case Qt::Key_6:
        case Qt::Key_Period:
        case Qt::Key_Comma:
        case Qt::Key_Slash:
            return keypad;
        default:
            break;
        }
    }
    return (modifiers & Qt::AltModifier) && (key == Qt::Key_Left || key == Qt::Key_Right);
}

void CNoteView::watchFocusProxy() {
    // The browser takes keys on a proxy widget it makes when it first renders.
    if (QWidget* view = BrowserWidget()) {
        view->removeEventFilter(this);
        view->installEventFilter(this);
        for (QWidget* child : view->findChildren<QWidget*>()) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
}

bool CNoteView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded && watched == BrowserWidget()) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (FilterKey(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return CDropHtmlView::eventFilter(watched, event);
}

int CNoteView::ChooseMixedPaste() {
    return ChooseMixedPasteMenu();
}

void CNoteView::Paste() {
    reportEditing();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    const QString text = data->hasText() ? data->text() : QString();
    const bool picture = data->hasImage() || offersFiles(data);
    if (text.isEmpty())
        return;
    if (picture && ChooseMixedPaste() == kPastePicture)
        return;
    // Pictures never go into a note: the text only.
    insertText(text);
}

void CNoteView::insertText(const QString& text) {
    CallJScript1(QStringLiteral("InsertText"), text);
}

void CNoteView::OnCommand(int id) {
    switch (id) {
    case ID_EDIT_CUT:
    case ID_EDIT_COPY:
        CallJScript0(QStringLiteral("GetSelectionText"), [this, id](int ok, const QVariant& selected) {
            const QString text = selected.toString();
            if (!ok || text.isEmpty())
                return;
            QApplication::clipboard()->setText(text);
            if (id == ID_EDIT_CUT) {
                reportEditing();
                CallJScript0(QStringLiteral("DeleteSelection"));
            }
        });
        break;
    case ID_EDIT_PASTE:
        Paste();
        break;
    case ID_EDIT_SELECT_ALL:
        CallJScript0(QStringLiteral("SelectAllText"));
        break;
    default:
        break;
    }
}

void CNoteView::ShowOwnContextMenu(const QPoint& globalPos) {
    CallJScript0(QStringLiteral("GetSelectionText"), [this, globalPos](int, const QVariant& selected) {
        const bool hasSelection = !selected.toString().isEmpty();
        const QMimeData* data = QApplication::clipboard()->mimeData();
        const bool canPaste = data && (data->hasText() || data->hasImage() || offersFiles(data));
        QMenu menu(this);
        const struct {
            int id;
            const char16_t* text;
            bool enabled;
        } items[] = {{ID_EDIT_CUT, u"剪切(T)", hasSelection},
                     {ID_EDIT_COPY, u"复制(C)", hasSelection},
                     {ID_EDIT_PASTE, u"粘贴(P)", canPaste},
                     {ID_EDIT_SELECT_ALL, u"全选(A)", true}};
        for (const auto& item : items) {
            QAction* action = menu.addAction(QString::fromUtf16(item.text));
            action->setData(item.id);
            action->setEnabled(item.enabled);
        }
        QAction* chosen = menu.exec(globalPos);
        if (chosen)
            QMetaObject::invokeMethod(
                this, [this, id = chosen->data().toInt()] { OnCommand(id); }, Qt::QueuedConnection);
    });
}

void CNoteView::OnDragEnter(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (offersFiles(data) || (data && data->hasText())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void CNoteView::OnDragOver(QDragMoveEvent* event) {
    const QMimeData* data = event->mimeData();
    if (offersFiles(data) || (data && data->hasText())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void CNoteView::OnDrop(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (offersFiles(data)) {
        // Files have no place in a note: taken and ignored.
    } else if (data && data->hasText()) {
        // Dropped text changes the note like typing does: closing it must ask.
        reportEditing();
        CallJScript1(QStringLiteral("MoveToText"), data->text());
    } else {
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}
