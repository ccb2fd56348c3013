#include "tools/dlg_note.h"

#include <QLabel>
#include <QVBoxLayout>

CDlgNote::CDlgNote(QWidget* parent) : MessageReceiver<QWidget>(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // A note appears on the desktop; it never takes the focus from what the user is doing.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_text);
}

intptr_t CDlgNote::onMessage(platform::Message& message) {
    if (message.msg == WM_NOTE_CONTENT_REPLACED) {
        ShowContent();
        return 0;
    }
    if (message.msg == WM_NOTE_SAVE_ANSWERED) {
        m_saveAnswer = static_cast<intptr_t>(message.wParam);
        m_saveMode = message.lParam;
        return 0;
    }
    return 0;
}

void CDlgNote::ShowContent() {
    m_text->setText(m_content);
}

void CDlgNote::SetRecordPlace(const QRect& place) {
    m_left = place.x();
    m_top = place.y();
    m_right = place.x() + place.width();
    m_bottom = place.y() + place.height();
}

void CDlgNote::SyncPlace() {
    SetRecordPlace(geometry());
}
