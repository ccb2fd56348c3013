#pragma once

// Opening a URL in a free-standing browser window: a new one, or a closed one taken back from the
// process-wide list of reusable windows. The opener also keeps the list of the windows it made that
// are still open, so that they can all be closed at once (the memory check does).

#include <QString>
#include <functional>
#include <mutex>
#include <vector>

class QWebEnginePage;

// What the opener needs of a web-page window. The shell's window implements it; a closed window
// that wants to be reused adds itself with AddReusableWebPageWindow.
class IWebPageWindow {
public:
    // Leaves both lists, whichever way the window goes.
    virtual ~IWebPageWindow();

    int m_newWindow = 0;
    int m_customSize = 0;
    int m_width = 0;
    int m_height = 0;
    // When set, the window posts NOTIFY_WEB_PAGE_CLOSED with itself to the main window as it closes.
    int m_notifyOnClose = 0;
    int m_state1 = 0;
    int m_state2 = 0;

    // A modeless window of its own on the desktop.
    virtual void Create() = 0;
    // Gone for good; the object may delete itself.
    virtual void DestroyWindow() = 0;
    virtual QString GetLocationURL() const = 0;
    // Lays the window out for a new size (message 2024 with width and height).
    virtual void Relayout(int width, int height) = 0;
    virtual void BringToForeground() = 0;
    // 1 normal, 3 maximised.
    virtual void ShowWindow(int showCommand) = 0;
    virtual void Restore() = 0;
    virtual void Navigate(const QString& url) = 0;
    virtual void Maximise() = 0;
    // The page a browser view opening a new window hands its request to; null while it has none.
    virtual QWebEnginePage* GetPageDispatch() const { return nullptr; }
};

namespace CQNUtility {

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMAXIMIZED = 3;

// Makes the windows of a new request; the program's start installs the maker of its navigation
// window with what those windows are made with. With none (null, until then) nothing can be
// opened.
void SetWebPageWindowFactory(std::function<IWebPageWindow*()> factory);

// The lock guarding both window lists; held by the opener while it reads or changes them and while
// it creates a window. Recursive: a window destroyed under it leaves the lists itself.
std::recursive_mutex& WebPageListLock();
// A closed window offering itself for reuse (takes the lock).
void AddReusableWebPageWindow(IWebPageWindow* window);
// How many windows wait for reuse (takes the lock).
size_t ReusableWebPageWindowCount();
// How many windows the opener made are still open (takes the lock).
size_t OpenWebPageWindowCount();
// Destroys every reusable and every open window, last to first, and empties both lists.
// beforeDestroy sees each window once, just before it goes.
void CloseWebPageWindows(const std::function<void(IWebPageWindow*)>& beforeDestroy = {});

// Told of every web-page window as it goes, whichever way, so that whoever remembers one forgets it
// (the portal's remembered windows). One hook; null removes it.
void SetWebPageWindowGoneHook(std::function<void(IWebPageWindow*)> hook);

IWebPageWindow* OpenWebPageWindow(const QString& url, int showCommand, int customSize, int width, int height,
                                  int notifyOnClose, int newWindow);

} // namespace CQNUtility
