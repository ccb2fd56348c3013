#pragma once

// The rules both browser views (the main panel's and the generic web view) share for the web
// windows a page opens: the address a link stands for, which addresses may open, the window's
// size, and how a page writes numbers.

#include <QString>
#include <cstdint>

class IWebPageWindow;
class ViewContext;

namespace oasms {

// The address a page's link stands for: unchanged when its first eight characters (blanks
// removed) hold "://" after the start, else the OA server address followed by it.
QString FullUrl(const QString& link, const QString& oaServer);
// Only web addresses (http, https) are opened in a window; others are refused with a log line.
bool IsWebUrl(const QString& url);
// FullUrl of a page's link with the views' OA server, or empty (with a log line to the views'
// log) when the link names a scheme other than http or https, such as file: or javascript:.
QString PageLinkUrl(const QString& link, const ViewContext& views);

struct WindowSize {
    int showCommand = 1; // 1 normal, 3 maximised
    int customSize = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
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

// Opens a web window, refusing what is not a web address (with a log line to the views' log);
// null when nothing opened.
IWebPageWindow* OpenWindow(const ViewContext& views, const QString& url, const WindowSize& size, int notifyOnClose,
                           int newWindow);

} // namespace oasms
