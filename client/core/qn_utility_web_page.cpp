/*
 * Opens URLs in browser windows that an installed factory makes, and keeps two lists under one
 * lock: windows offered for reuse and windows made here. OpenWebPageWindow takes a window from the
 * first list or has createWindow make one and put it on the second, then shows and navigates it. A
 * window stays on the second list until its destructor or CloseWebPageWindows takes it off, so it
 * may stand on both.
 */
#include "core/qn_utility_web_page.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace CQNUtility {

namespace {

struct WebPageList {
    std::recursive_mutex lock;
    std::vector<IWebPageWindow*> windows;
    std::vector<IWebPageWindow*> open;
    std::function<IWebPageWindow*()> factory;
    std::function<void(IWebPageWindow*)> gone;
};

WebPageList& webPages() {
    // Never destroyed: a window may still leave the lists while the program's statics go.
    static WebPageList* list = new WebPageList;
    return *list;
}

// Called with the list lock held, since it reads the factory and changes the open list. With
// customSize 0 the given width and height are ignored and the window keeps the size it was made
// with.
IWebPageWindow* createWindow(int customSize, int width, int height, int notifyOnClose) {
    WebPageList& list = webPages();
    if (!list.factory)
        return nullptr;
    IWebPageWindow* window = list.factory();
    if (!window)
        return nullptr;
    window->m_notifyOnClose = notifyOnClose;
    if (customSize) {
        window->m_width = width;
        window->m_height = height;
        window->m_customSize = customSize;
    }
    list.open.push_back(window);
    window->Create();
    return window;
}

// A window that is not on the list leaves it unchanged, so callers need not look first.
void removeFrom(std::vector<IWebPageWindow*>& windows, IWebPageWindow* window) {
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

} // namespace

void SetWebPageWindowFactory(std::function<IWebPageWindow*()> factory) {
    std::lock_guard guard(webPages().lock);
    webPages().factory = std::move(factory);
}

std::recursive_mutex& WebPageListLock() {
    return webPages().lock;
}

void AddReusableWebPageWindow(IWebPageWindow* window) {
    std::lock_guard guard(webPages().lock);
    webPages().windows.push_back(window);
}

size_t ReusableWebPageWindowCount() {
    std::lock_guard guard(webPages().lock);
    return webPages().windows.size();
}

void SetWebPageWindowGoneHook(std::function<void(IWebPageWindow*)> hook) {
    std::lock_guard guard(webPages().lock);
    webPages().gone = std::move(hook);
}

size_t OpenWebPageWindowCount() {
    std::lock_guard guard(webPages().lock);
    return webPages().open.size();
}

void CloseWebPageWindows(const std::function<void(IWebPageWindow*)>& beforeDestroy) {
    WebPageList& list = webPages();
    std::lock_guard guard(list.lock);
    // One at a time under the lock: a window that takes others with it when it goes removes them
    // from the lists before the loop could reach them.
    for (std::vector<IWebPageWindow*>* windows : {&list.windows, &list.open}) {
        while (!windows->empty()) {
            IWebPageWindow* window = windows->back();
            // Taken off both lists before it is destroyed, so a window standing on both goes once
            // and the loop ends even if the object outlives DestroyWindow.
            removeFrom(list.windows, window);
            removeFrom(list.open, window);
            if (beforeDestroy)
                beforeDestroy(window);
            window->DestroyWindow();
        }
    }
}

IWebPageWindow* OpenWebPageWindow(const QString& url, int showCommand, int customSize, int width, int height,
                                  int notifyOnClose, int newWindow) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        // One side too large is enough: 2000 x 900 on a 1920 x 1080 screen opens maximised,
        // without the custom size.
        if (width > size.width() || height > size.height()) {
            showCommand = SW_SHOWMAXIMIZED;
            customSize = 0;
        }
    }
    IWebPageWindow* window = nullptr;
    {
        std::lock_guard guard(webPages().lock);
        std::vector<IWebPageWindow*>& reusable = webPages().windows;
        if (!newWindow) {
            // The window added last is tried first. One with no location is destroyed and the next
            // is tried, until one fits or the list is empty.
            while (!reusable.empty() && !window) {
                IWebPageWindow* candidate = reusable.back();
                reusable.pop_back();
                if (!candidate->GetLocationURL().isEmpty())
                    window = candidate;
                else
                    candidate->DestroyWindow();
            }
            if (window) {
                // A reused window still carries the values of its last use, so these are all set
                // anew, even when customSize is 0.
                window->m_state1 = 0;
                window->m_state2 = 0;
                window->m_notifyOnClose = notifyOnClose;
                window->m_width = width;
                window->m_height = height;
                window->m_customSize = customSize;
                window->Relayout(width, height);
            }
        }
        if (!window)
            window = createWindow(customSize, width, height, notifyOnClose);
    }
    if (!window)
        return nullptr;
    window->m_newWindow = newWindow;
    window->BringToForeground();
    window->ShowWindow(showCommand);
    window->Restore();
    if (!url.isEmpty())
        window->Navigate(url);
    if (showCommand == SW_SHOWMAXIMIZED)
        window->Maximise();
    return window;
}

} // namespace CQNUtility

// The hook is copied under the lock and called after this guard is released, so replacing it
// meanwhile cannot destroy the function being run. The derived part of the window is already gone
// by then: the hook may compare the pointer but must not call the window's pure virtual methods.
IWebPageWindow::~IWebPageWindow() {
    CQNUtility::WebPageList& list = CQNUtility::webPages();
    std::function<void(IWebPageWindow*)> gone;
    {
        std::lock_guard guard(list.lock);
        CQNUtility::removeFrom(list.windows, this);
        CQNUtility::removeFrom(list.open, this);
        gone = list.gone;
    }
    if (gone)
        gone(this);
}
