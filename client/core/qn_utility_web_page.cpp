#include "core/qn_utility_web_page.h"

#include <QGuiApplication>
#include <QScreen>

// The shell's navigation window, the one the program opens.
IWebPageWindow* NewWebPageDlg();

namespace CQNUtility {

namespace {

struct WebPageList {
    std::mutex lock;
    std::vector<IWebPageWindow*> windows;
    std::function<IWebPageWindow*()> factory = &NewWebPageDlg;
};

WebPageList& webPages() {
    static WebPageList list;
    return list;
}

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
    window->Create();
    return window;
}

} // namespace

void SetWebPageWindowFactory(std::function<IWebPageWindow*()> factory) {
    std::lock_guard guard(webPages().lock);
    webPages().factory = std::move(factory);
}

std::mutex& WebPageListLock() {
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

IWebPageWindow* OpenWebPageWindow(const QString& url, int showCommand, int customSize, int width, int height,
                                  int notifyOnClose, int newWindow) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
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
            while (!reusable.empty() && !window) {
                IWebPageWindow* candidate = reusable.back();
                reusable.pop_back();
                if (!candidate->GetLocationURL().isEmpty())
                    window = candidate;
                else
                    candidate->DestroyWindow();
            }
            if (window) {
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
