#pragma once

// window.external.OA_SMS of the main panel: the portal page reports its state, hands over
// reminders and counts, asks for data and opens windows. Also the rules both browser views
// share for the addresses and sizes of the web windows a page opens.

#include <QString>

class CVantrelView;

namespace oasms {

// The address a page's link stands for: unchanged when its first eight characters (blanks
// removed) hold "://" after the start, else the OA server address followed by it.
QString FullUrl(const QString& link);
// Only web addresses are opened in a window.
bool IsWebUrl(const QString& url);

struct WindowSize {
    int showCommand = 1; // 1 normal, 3 maximised
    int customSize = 0;
    int width = 0;
    int height = 0;
};
// The main panel's sizes: "MAX" maximised 1000 x 700; "w,h" fixed, at least 400 x 300; empty
// 900 x 640.
WindowSize PanelWindowSize(const QString& sizeText);
// The web views' sizes: "MAX" maximised 600 x 600; empty 1000 x 700; "w,h" fixed, at least
// 400 x 300.
WindowSize WebViewWindowSize(const QString& sizeText);

// A decimal text as the page gives numbers: what does not parse reads as 0.
int ToInt(const QString& text);
int64_t ToInt64(const QString& text);

// The client version number without its dots.
QString VersionText();

} // namespace oasms

class COaSms {
public:
    explicit COaSms(CVantrelView& panel) : m_panel(panel) {}

    // One call of the page; the answer (empty unless the command gives one).
    QString Call(const QString& first, const QString& second, const QString& command);

private:
    QString init(const QString& sub, const QString& value);
    QString org(const QString& sub, const QString& value);
    QString notes(const QString& sub, const QString& text);
    void name(const QString& userName, const QString& uid);
    void open(const QString& count);
    void openUrl(const QString& first, const QString& second);
    QString record();

    CVantrelView& m_panel;
};
