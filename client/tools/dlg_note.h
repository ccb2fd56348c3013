#pragma once

// A desktop note: a small coloured window without caption on the desktop that edits one note
// of the OA server. Its text lives in a note view; saving goes through the main OA page's
// "vantrel_js" (add_note, update_note), whose answer comes back through the session window as
// WM_NOTE_SAVED; colour changes and reloads ask the note service directly. A small picker
// chooses one of five colour pairs. Closing and "new note" are events to the main window.

#include "core/note_record.h"
#include "core/oa_server_source.h"
#include "platform/messages.h"
#include "platform/timers.h"
#include "tools/dlg_note_color.h"
#include "webview/view_context.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

class CNoteView;
class CPngButton;
class QMenu;

// The colour (or the content) changed: apply and report.
inline constexpr uint32_t WM_NOTE_COLOUR = 20061;
// The page answered a save: wParam the flag of an update or the new id of a first save (0: the
// save failed), lParam 1 for a first save.
inline constexpr uint32_t WM_NOTE_SAVED = 20063;

// Where a press on the note's own surface lands: the sizing borders, else the caption.
namespace notehit {
inline constexpr int HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTBOTTOM = 15, HTBOTTOMRIGHT = 17;
inline constexpr int kBorder = 7, kCorner = 20;
int HitTest(const QSize& size, const QPoint& pos);
// The system commands a press starts: SC_MOVE_CAPTION moves the note, SC_SIZE + the side (1..8)
// sizes it from that side.
inline constexpr int SC_SIZE = 0xF000, SC_MOVE_CAPTION = 0xF014;
inline constexpr int WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_BOTTOM = 6, WMSZ_BOTTOMRIGHT = 8;
int SysCommandFor(int hit);
} // namespace notehit

// What a note needs of the program; tests put their own in its place.
struct NoteServices {
    // The OA server's address.
    OaServerSource oaServer;
    // 1 and the body (UTF-8) when the request succeeded.
    std::function<int(const QString& url, QString& body)> httpGet;
    // Whether the main web panel exists; calls its "vantrel_js" with these arguments (false
    // without the panel).
    std::function<bool()> hasPage;
    std::function<bool(const QStringList& args)> callPage;
    // A plain box: OK only, or Yes/No (true for Yes).
    std::function<bool(const QString& text, const QString& title, bool yesNo)> ask;
    // Where WM_APP_EVENT goes (the main window); null without one.
    std::function<QObject*()> mainWindow;
    // Keeps a stored note's place (in the user's database while it is open).
    std::function<void(const CNoteRecord& note)> savePlace;
    // What the note's page view is made with.
    ViewContext views;

    // The program's own box and HTTP request with the OA server and the views' context; the rest
    // is the caller's to give.
    static NoteServices Standard(OaServerSource oaServer, ViewContext views);
};

class CDlgNote : public platform::MessageReceiver<QWidget>, public CNoteRecord {
public:
    static constexpr int IDD = 711;
    static constexpr int IDC_SAVE = 13835, IDC_NEW = 13838, IDC_CLOSE = 13833, IDC_COLOUR = 13839, IDC_ZOOM = 13840,
                         IDC_VIEW = 1117;
    static constexpr int IDM_ZOOM_FIRST = 32856, IDM_ZOOM_LAST = 32861;
    static constexpr int kSaveAnswerTimer = 1;

    explicit CDlgNote(NoteServices services, QWidget* parent = nullptr);
    ~CDlgNote() override;

    intptr_t onMessage(platform::Message& message) override;

    // Gives the content to the view (and into the text box when nobody is typing there).
    virtual void ShowContent();
    void ApplyColour();
    // zoom index = command - 32856; outside 0..5 it is 2.
    void SetZoom(int command);
    // Fills the button's rectangle with the window colour.
    void DrawButtonBackground(QWidget* button, QPainter& painter);
    void OnCommand(int id);

    // The colour pair of an index (window, text area); indices outside 0..4 read as 1.
    static std::array<QColor, 2> ColourPair(int index);
    static QString ZoomText(int index);

    // The record's rectangle (left, top, right, bottom) as a place and size on the screen.
    QRect RecordPlace() const { return QRect(m_left, m_top, m_right - m_left, m_bottom - m_top); }
    void SetRecordPlace(const QRect& place);
    // Takes the window's place on the screen into the record.
    void SyncPlace();

    CNoteView* View() const { return m_view; }
    CDlgNoteColor* ColourPicker() const { return m_pColorDlg; }
    QMenu* ZoomMenu() const { return m_zoomMenu; }
    bool IsEdited() const { return m_edited; }
    bool ClosesAfterSave() const { return m_closeAfterSave; }
    bool AwaitsSaveAnswer() const { return m_timers.IsActive(kSaveAnswerTimer); }

    NoteServices m_services;
    // How long a save waits for the page's answer.
    int m_saveAnswerMs = 30000;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void OnTimer(int id);

private:
    void Save();
    void Close();
    void OnColourChanged();
    void OnEditingStarted();
    void OnSaved(uintptr_t result, intptr_t firstSave);
    void ShowZoomMenu();
    void ShowColourPicker();
    void PostToMain(int code);
    void TellNotSaved();
    void StartSystemCommand(int command, const QPoint& globalPos);

    CNoteView* m_view = nullptr;
    QStringList m_zoomTexts;
    CPngButton* m_save = nullptr;
    CPngButton* m_new = nullptr;
    CPngButton* m_close = nullptr;
    CPngButton* m_colour = nullptr;
    CPngButton* m_zoom = nullptr;
    QPointer<CDlgNoteColor> m_pColorDlg;
    QMenu* m_zoomMenu = nullptr;
    QImage m_pGrip;
    bool m_closeAfterSave = false;
    bool m_edited = false;
    // The content before the save that waits for its answer: back in place when it fails.
    QString m_contentBeforeSave;
    bool m_closePosted = false;
    platform::TimerTable m_timers{[this](int id) { OnTimer(id); }};
    // A move or resize the desktop could not take over: followed by hand.
    int m_manualCommand = 0;
    QPoint m_grabGlobal;
    QRect m_grabGeometry;
};
