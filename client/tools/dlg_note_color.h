#pragma once

// The colour picker of a desktop note: five colour buttons in a column; a click gives the note
// its colour index and hides the picker, as does leaving it for another window.

#include <QWidget>

class CDlgNote;
class CPngButton;

class CDlgNoteColor : public QWidget {
public:
    static constexpr int IDD = 713;
    static constexpr int IDC_FIRST = 13841;

    explicit CDlgNoteColor(CDlgNote* note);

    // The colour index the button of that row sets (rows 0..4: 3, 2, 1, 0, 4).
    static int ColourIndexOfRow(int row);
    void OnCommand(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CDlgNote* m_note;
};
