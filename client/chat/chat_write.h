#pragma once

// The input panel of a conversation window: the format toolbar above the editor view, the text
// format kept in both settings copies, the send (with quick replies when there is nothing to
// send), emoticons, pasted and captured pictures, and the history button of its window.

#include "skin/cust_child_dialog.h"
#include "webview/view_context.h"

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform {
class ScreenSnapshot;
}

class ChatHost;
class SettingsStore;
class CChatWriteHtmlView;
class CSetupData;
class CDrawButton;
class CFace;
class QComboBox;
class QMenu;
class QRect;

class CChatWrite : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 114;
    static constexpr int kViewPlaceId = 1019;
    // WM_APP_EVENT codes between the editor and its conversation window: the message is ready
    // (to the window, lParam the editor); a picture of the clipboard to paste (lParam its format)
    // and send what the editor holds (from the window). The window also passes on the history
    // panel's close (CHistory::kClosedEvent) and the face picker's pick (CFace::kPickCode).
    static constexpr uintptr_t kMessageReadyEvent = 20012;
    static constexpr uintptr_t kPastePictureEvent = 20019;
    static constexpr uintptr_t kSendEvent = 20020;
    // Commands of the conversation windows that reach the editor too: the send accelerator
    // (Alt+S) sends, and the file button goes back to the window as a WM_APP_EVENT of that code.
    static constexpr int kSendAccelCommand = 12502;
    static constexpr int kSendFilesCommand = 12300;

    // The settings hold the text format, the quick replies and the send key the panel uses.
    // Its editor is made with `views`.
    CChatWrite(ChatHost& host, SettingsStore& settings, ViewContext views, QWidget* parent = nullptr);
    ~CChatWrite() override;

    // The key that sends, as the stored settings have it: Enter or Ctrl+Enter.
    int SendKey() const;

    bool OnInitDialog() override;
    intptr_t onMessage(platform::Message& message) override;
    bool PreTranslateMessage(QObject* receiver, QEvent* event) override;

    // Reads the editor and, when it holds something, makes the message and tells the owner
    // (kMessageReadyEvent). With nothing to send: the quick replies at the anchor (a screen
    // rectangle), else the hint.
    void Send(const QRect* anchor);
    // Esc in the editor closes the conversation window.
    void OnEscape();

    void OnFontName(const QString& name);
    void OnFontSize(int points);
    void OnBold();
    void OnItalic();
    void OnUnderline();
    // The colour dialog (opened on black); an accepted colour becomes the text colour.
    void OnColor();
    void OnFaces();
    // The capture overlay over the screen; an accepted capture goes into the editor.
    void OnScreenCapture();
    // Opens or closes the history of the owning window and shows its state on the button.
    void OnHistory();
    void OnQuickReply(int id);
    void OnLanguageChanged();
    // The clipboard's picture as a file in the temporary folder, shown in the editor.
    void InsertClipboardPicture(int format);
    // Files pasted into the editor go to the chat window as transfers.
    void PasteFiles(const QStringList& paths);

    CChatWriteHtmlView* View() const { return m_view; }
    CFace* Picker() const { return m_face; }
    QMenu* QuickReplyMenu() const { return m_quickMenu; }

    int m_ownerKind = 0;
    QString m_fontName = QStringLiteral("宋体");
    uint32_t m_color = 0;
    int m_fontSize = 10;
    int m_italic = 0, m_underline = 0, m_bold = 0;
    // The last message Send produced.
    QString m_messageHtml;
    QString m_messageBody;
    // Where the files and pictures of pastes go; the chat window sets it.
    std::function<void(const QStringList&)> m_sendFiles;
    // Files dropped on the editor: the one-to-one window sends them as pasted files, the group
    // window as attachments.
    void DropFiles(const QStringList& paths);
    std::function<void(const QStringList&)> m_sendAttachments;
    // Runs the capture overlay modally over the panel: 1 (accepted) when it left a picture on the
    // clipboard. The overlay itself unless replaced (tests).
    std::function<int(QWidget* parent)> m_runCaptureOverlay;
    // Where the overlay takes its picture of the screen; the platform's grab unless replaced.
    std::function<std::unique_ptr<platform::ScreenSnapshot>()> m_captureSnapshot;

    // The editor below the toolbar strip, 4 pixels in from the sides and the bottom.
    void FitHostedChild() override;
    // The background, the toolbar strip and the separator before the emoticon button.
    void OnDrawForeground(QPainter* painter) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ChatHost& m_host;
    SettingsStore& m_settings;
    ViewContext m_views;
    void storeFormat(const std::function<void(CSetupData&)>& write);
    void applyViewStyle();
    void makeMessage(const QString& inner, const QRect* anchor);
    // Writes a picture as a PNG of the temporary folder and shows it in the editor.
    void insertPicture(const QImage& picture);
    void setTips(bool adding);

    CChatWriteHtmlView* m_view = nullptr;
    QComboBox* m_fontNameBox = nullptr;
    QComboBox* m_fontSizeBox = nullptr;
    CDrawButton* m_boldButton = nullptr;
    CDrawButton* m_italicButton = nullptr;
    CDrawButton* m_underlineButton = nullptr;
    CDrawButton* m_historyButton = nullptr;
    CDrawButton* m_faceButton = nullptr;
    QImage m_background;
    QSize m_backgroundSize;
    QImage m_strip;
    QImage m_separator;
    QMenu* m_quickMenu = nullptr;
    CFace* m_face = nullptr; // a child of the panel
};
