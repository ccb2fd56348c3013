/*
 * Builds the five colour buttons from one table, so a row's pictures, its control id and its
 * colour index belong together. A click travels from button to control id to row to colour index;
 * the index goes straight into the note's record, and a posted WM_NOTE_COLOUR lets the note apply
 * it. The note is also the picker's parent, so m_note stays valid for as long as the picker lives.
 */
#include "tools/dlg_note_color.h"

#include "platform/messages.h"
#include "platform/ui.h"
#include "skin/png_button.h"
#include "tools/dlg_note.h"

#include <QEvent>
#include <QPainter>

namespace {

struct ColourRow {
    int normal;
    int other; // hover, pressed and disabled
    int colour;
};
// Top to bottom: red, green, yellow, blue, grey.
constexpr ColourRow kColourRows[5] = {{719, 900, 3}, {716, 898, 2}, {722, 901, 1}, {714, 897, 0}, {718, 899, 4}};

} // namespace

int CDlgNoteColor::ColourIndexOfRow(int row) {
    return row >= 0 && row < 5 ? kColourRows[row].colour : -1;
}

CDlgNoteColor::CDlgNoteColor(CDlgNote* note) : QWidget(note, Qt::Tool | Qt::FramelessWindowHint), m_note(note) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    platform::SetDlgItemId(this, IDD);
    resize(60, 133);
    for (int i = 0; i < 5; ++i) {
        auto* button = new CPngButton(this);
        button->SetPngImages(kColourRows[i].normal, kColourRows[i].other, kColourRows[i].other, kColourRows[i].other);
        button->SetTextColors(0xFFFFFF, 0xFFFFFF);
        button->setFocusPolicy(Qt::NoFocus);
        button->setGeometry(2, 2 + 26 * i, 56, 25);
        platform::SetDlgItemId(button, IDC_FIRST + i);
        QObject::connect(button, &QPushButton::clicked, this, [this, id = IDC_FIRST + i] { OnCommand(id); });
    }
}

void CDlgNoteColor::OnCommand(int id) {
    // Control ids count up from IDC_FIRST, so 13843 is row 2 and gives colour 1; an id outside the
    // five rows gives -1.
    const int colour = ColourIndexOfRow(id - IDC_FIRST);
    if (colour < 0)
        return;
    // The index must be in the record before the message goes out, as the message itself carries
    // no colour.
    m_note->m_color = colour;
    platform::postMessage(m_note, WM_NOTE_COLOUR, 0, 0);
    hide();
}

void CDlgNoteColor::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(72, 116, 151));
}

void CDlgNoteColor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible())
        hide();
}
