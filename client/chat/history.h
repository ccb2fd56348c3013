#pragma once

// The local history browser of one conversation: the panel a chat window hosts beside its
// message panels (CHistory), the browser in it (CHistoryChild: search band, page of rows, page
// buttons, clear and export links) and its view of the built-in history page (CHistoryHtmlView).
// What is shown comes from HistoryPages; the browser only draws, routes and asks.

#include "chat/history_pages.h"
#include "core/history_search_index.h"
#include "platform/timers.h"
#include "webview/kem_html_view.h"
#include "skin/cust_child_dialog.h"

#include <QImage>
#include <QPointer>
#include <QSize>
#include <functional>

class CHistoryChild;
class CLogFile;
class CPngButton;
class CSkinBtn;
class CStaticLink;
class QLineEdit;
class QLabel;

inline constexpr uint32_t WM_HISTORY_PAGE_LOADED = 1127;
inline constexpr uint32_t WM_HISTORY_REMOVE = 1128;
inline constexpr uint32_t WM_HISTORY_SHOW_DAY = 1129;
inline constexpr uint32_t WM_HISTORY_SEARCH = 2130;

class CHistoryHtmlView : public CKemHtmlView {
public:
    explicit CHistoryHtmlView(ViewContext context, QWidget* parent = nullptr);

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void GotoVC(const QString& text);
    // Where the rows' open links may reach, as the history child's row context says, and where
    // a refusal is logged.
    QStringList openFolders() const;
    CLogFile* refusalLog() const;
    // Tells the person that nothing could show a row's item.
    std::function<void(const QString& item)> tellUnshown();
};

class CHistoryChild : public CCustLeafDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 121;
    static constexpr int kTopBand = 30;
    // Room right of the clear link and between the two links, as the short texts leave it.
    static constexpr int kLinkRightMargin = 8;
    static constexpr int kLinkGap = 16;

    explicit CHistoryChild(HistorySource source, QWidget* parent = nullptr);
    ~CHistoryChild() override;

    // Public fields, as the chat window and the export tool set them.
    int m_peerId = -1;
    QString m_peerName;
    QString m_searchText;
    int m_mode = 0;

    int m_pageCount = 1;
    int m_currentPage = 0;
    QString m_lastSearch;
    QString m_searchBoxText;
    bool m_searchActive = false;
    bool m_clearPressed = false;
    bool m_dayView = false;

    // The folders and names rows are shown with, and the log of refused open links.
    HistoryRowContext RowContext() const;
    CLogFile* Log() const { return m_source.log; }
    // Asks before the history is cleared (1 = OK); the skinned box unless replaced.
    std::function<int(const QString& text)> m_askClear;
    // The file the export goes to ("" = cancelled); the save dialog unless replaced.
    std::function<QString(const QString& offeredName)> m_chooseExportFile;
    // Where a failed export is told; the skinned box unless replaced.
    std::function<void(const QString& text)> m_showExportError;
    // Closes the chat window that hosts the browser (the page's Alt+C).
    std::function<void()> m_closeChat;

    bool OnInitDialog() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    intptr_t onMessage(platform::Message& message) override;

    void ShowPage();
    void GoToLastPage();
    void StartScrollTimers();
    void OnSearch();
    void OnSearchContent(const QString& text);
    void OnShowMessageDay(int id);
    void OnRemoveMessage(int id);
    void ClearHistory();
    // Writes the conversation as one web archive; the path it went to, "" when nothing was written.
    QString ExportToMht();
    QString GetMessageDate(int id) { return pages().MessageDate(id); }
    void OnCommand(int id);
    void OnEscape();

    CHistoryHtmlView* View() const { return m_view; }
    // Reads the conversation's texts into the search index between events while the panel is open.
    HistoryIndexSteps& IndexSteps() { return m_indexSteps; }
    CSkinBtn* PageButton(int index) const { return m_pageButtons[index]; }
    QLineEdit* SearchEdit() const { return m_edit; }
    CStaticLink* Link(int id) const { return id == 1056 ? m_linkClear : m_linkExport; }
    // The rows last written into the page and the id the page was last asked to scroll to.
    const QString& LastPageHtml() const { return m_lastHtml; }
    const QString& LastGotoPoint() const { return m_lastGoto; }
    QRect SearchBoxRect() const;
    QRect ClearButtonRect() const;

protected:
    void OnDrawForeground(QPainter* painter) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    HistoryPages& pages();
    void LayoutControls();
    void DrawBands(QPainter& painter);
    void SetPageButtons();
    void WritePage(const QString& html);
    void OnTimer(int id);
    void RelabelLinks();
    void KeepIndexing();

    HistorySource m_source;
    HistoryPages m_pages;
    QImage m_bottom;
    QSize m_bottomSize;
    QImage m_searchBand;
    CStaticLink* m_linkClear = nullptr;
    CStaticLink* m_linkExport = nullptr;
    CSkinBtn* m_pageButtons[4] = {};
    CPngButton* m_searchButton = nullptr;
    QLineEdit* m_edit = nullptr;
    QLabel* m_placeholder = nullptr;
    CHistoryHtmlView* m_view = nullptr;
    QString m_lastHtml;
    QString m_lastGoto;
    platform::TimerTable m_timers;
    HistoryIndexSteps m_indexSteps;
};

class CHistory : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 115;
    // WM_APP_EVENT to the chat window when the panel closed itself (lParam 0).
    static constexpr uintptr_t kClosedEvent = 20018;

    // A panel for the parent window (the chat window), showing the history of peer (mode 0) or
    // group (mode 1) from source; closeChat closes that window when the page asks to (Alt+C).
    CHistory(QWidget* parent, HistorySource source, int peerId, const QString& peerName, int mode,
             std::function<void()> closeChat = {});
    ~CHistory() override;

    CHistoryChild* Child() const { return m_child; }
    void Refresh();

    bool OnInitDialog() override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    intptr_t onMessage(platform::Message& message) override;
    // The close hook: the chat window is told (kClosedEvent) instead of the panel closing.
    void DoClose() override;
    void FitHostedChild() override;

private:
    CHistoryChild* m_child = nullptr;
};
