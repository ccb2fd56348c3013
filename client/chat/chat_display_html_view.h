#pragma once

// The browser view of a conversation's display page. Once its page has loaded it tells the
// chat window (message 2024, wParam 0), which then shows what waited for it. The links of the
// transfer, voice and call blocks call its window.external methods; it retries pictures that
// failed to load, and keeps F5, Ctrl+N and dropped files from the page.

#include "webview/kem_html_view.h"

#include <QList>
#include <QPair>
#include <functional>

class CChat;
class CChatDisplay;
class QTimer;

class CChatDisplayHtmlView : public CKemHtmlView {
public:
    static constexpr int kRetryDelayMs = 3000;
    static constexpr int kRetryTimerId = 3456;
    // The size of the web-page window a link that wants a new window opens in.
    static constexpr int kNewWindowWidth = 1000;
    static constexpr int kNewWindowHeight = 700;

    explicit CChatDisplayHtmlView(ViewContext context, QWidget* parent = nullptr);
    ~CChatDisplayHtmlView() override;

    // Called when a page has loaded, before the chat window is told.
    std::function<void()> m_onLoaded;
    // Milliseconds of a steady clock; the picture retry is due by it.
    std::function<qint64()> m_clock;

    // How files and folders are shown to the user, replaceable in tests: open a document or a
    // folder (false when no opener program took it), and show one item selected in the file
    // manager (running `unshown`, at once or later, when nothing showed it).
    static std::function<bool(const QString& path)>& Opener();
    static std::function<void(const QString& path, std::function<void()> unshown)>& ItemShower();

    // The script methods (one text argument each, ImgLoadErr two).
    void SendFileCancel(const QString& id);
    void SendFileSave(const QString& id);
    void SendFileSaveAs(const QString& id);
    void SendFileNext(const QString& slot);
    void SendFileReject(const QString& id);
    // An offers entry's "refuse all" (its argument unused).
    void SendFileRejectWaiting(const QString& unused);
    // Its "save all".
    void SendFileSaveWaiting(const QString& unused);
    void OpenSendFile(const QString& path);
    void OpenSendZipFile(const QString& path);
    void ImgLoadErr(const QString& id, const QString& source);
    void SendToOffline(const QString& id);
    void SendOfflineFileCancel(const QString& slot);
    void SendOfflineFileSave(const QString& slot);
    void SendOfflineFileSaveAs(const QString& slot);
    void SendOfflineFileReject(const QString& slot);
    void NotRemind(const QString& uid);
    void SendRecord(const QString& flag);
    void CompressFolderCancel(const QString& id);
    void OpenSendFolder(const QString& path);

    // Pictures waiting for their retry, in the order of their errors.
    const QList<QPair<QString, QString>>& PendingPictures() const { return m_pending; }
    QTimer* RetryTimer() const { return m_retry; }
    // The retry timer's tick: the pending pictures are loaded again once the retry is due by the
    // clock (a timer that fired early is started again for the rest).
    void OnTimer(int id);

protected:
    void OnInitialUpdate() override;
    void OnDocumentComplete(const QString& url) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A link or script that wants a new window gets the client's own web-page window.
    QWebEnginePage* OnNewWindow2() override;

private:
    void addScriptMethods();
    void retryPictures();
    CChatDisplay* panel() const;
    CChat* chat() const;

    QList<QPair<QString, QString>> m_pending;
    QTimer* m_retry = nullptr;
    qint64 m_retryDue = 0;
};
