#pragma once

// The client's own top-level browser window for OA pages and links: a skinned window around one
// page panel, a share toolbar that is hidden until someone offers a text, a main-page and a
// reading-mode button at the top right of the title bar. It deletes itself when closed, so a
// closed window is never reused.

#include "core/qn_utility_web_page.h"
#include "skin/cust_dialog.h"
#include "webview/view_context.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <array>
#include <functional>

class CPngButton;
class CvantrelProApp;
class CWebShowDlg;
class CWebHtmlView;
class QWebEnginePage;

// What a web-page window is made with: the context of its page's view (whose OA server the
// main-page button goes to), where its share commands and its close notice go (the main window's
// event target; null while there is none), and the text its share toolbar offers, which the
// program keeps for all its windows.
struct WebPageServices {
    ViewContext views;
    std::function<QObject*()> mainWindow;
    std::function<QString()> sharedText;
    std::function<void(const QString& text)> setSharedText;
};

// The application's: its views' context, its main window and its forward text.
WebPageServices WebPageServicesOf(CvantrelProApp& app);

class CWebPageDlg : public CCustDialog, public IWebPageWindow {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 437;
    static constexpr int kMenuId = 256;
    static constexpr int ID_JUMP_TO_ADDRESS = 13812;
    static constexpr int ID_SHARE_FIRST = 13825; // .. 13831
    static constexpr int kCornerWidth = 187;
    static constexpr int kCornerHeight = 20;
    // The public search engine button 2 sends a text that is no link to; its query text follows.
    static constexpr const char* kWebSearch = "https://www.bing.com/search?q=";

    explicit CWebPageDlg(WebPageServices services);
    ~CWebPageDlg() override;

    // IWebPageWindow
    void Create() override;
    void DestroyWindow() override;
    QString GetLocationURL() const override;
    void Relayout(int width, int height) override { OnResizePage(width, height); }
    void BringToForeground() override;
    void ShowWindow(int showCommand) override;
    void Restore() override;
    void Navigate(const QString& url) override;
    void Maximise() override;

    void Refresh();
    void SetNormalHitTest(int flag) { m_normalHitTest = flag; }
    int NormalHitTest() const { return m_normalHitTest; }
    // The page's browser object, handed to a page that opens a new window.
    QWebEnginePage* GetPageDispatch() const override;
    CWebHtmlView* PageView() const;

    // Message handlers, public so owners and tests can drive them.
    void OnResizePage(int width, int height);
    void OnSetTitle(const QString& title);
    void OnShareSelection(const QString& text);
    void OnHideShareToolbar();
    void OnMaximize();
    void OnJumpToAddress();
    void ToggleReadingMode();
    void OnCloseWindow();
    // HTCAPTION where the window is dragged from any point (the flag at 0), else 0 (the base).
    int OnNcHitTest(const QPoint& pos) const;

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;
    void OnCommand(int id) override;
    void OnPointerAt(std::optional<QPoint> pos) override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;
    void DoClose() override { OnCloseWindow(); }
    void LayoutContent() override;
    void OnDrawForeground(QPainter* painter) override;

    // Where the screen is and where the desktop's panel leaves room; tests put screens in.
    virtual QRect ScreenRect() const;
    virtual QRect WorkArea() const;

    // The URL box and the share dialog: true on OK with the edited text.
    using TextAsker = std::function<bool(QWidget* parent, QString& text)>;
    static TextAsker& UrlBox();
    static TextAsker& ShareBox();

    QString Caption() const { return m_captionText; }
    bool ReadingMode() const { return m_readingMode; }
    QRect SavedRect() const { return m_savedRect; }
    int LinkFlag() const { return m_linkFlag; }
    CPngButton* ShareButton(int i) const { return m_share[size_t(i)]; }
    bool ShareToolbarShown() const;
    QRect MainPageButtonRect() const;
    QRect ReadingButtonRect() const;
    bool MainPageHover() const { return m_mainHover; }
    bool ReadingHover() const { return m_readingHover; }
    // The address button 2 opens for a text that is no link.
    static QString WebSearchUrl(const QString& text);

protected:
    bool OnSetCursor(const QPoint& pos) override;
    void OnLButtonDown(const QPoint& pos) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onShareCommand(int id);
    void leaveReadingMode();
    void postToMain(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::unique_ptr<platform::MessagePayload> object);

    WebPageServices m_services;
    CWebShowDlg* m_page = nullptr;
    QString m_captionText;
    QImage m_readingImage, m_readingHoverImage, m_mainImage, m_mainHoverImage;
    bool m_mainHover = false;
    bool m_readingHover = false;
    bool m_readingMode = false;
    QRect m_savedRect;
    int m_linkFlag = 0;
    int m_normalHitTest = 1;
    bool m_closed = false;
    std::array<CPngButton*, 7> m_share{};
};

// Makes the navigation windows the opener hands out, each with `services`; the program's start
// gives it to CQNUtility::SetWebPageWindowFactory.
std::function<IWebPageWindow*()> WebPageDlgMaker(WebPageServices services);
