#include "directory/search_result_view.h"

#include "platform/messages.h"
#include "core/view_messages.h"

namespace {

// The page hands the uid as decimal text; like atoi, leading digits count and the rest not.
int32_t leadingInt(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    int64_t value = 0;
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        value = value * 10 + (t[i].unicode() - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return int32_t(negative ? -value : value);
}

} // namespace

// The popup waits hidden for the first search: its page (and the browser engine, when the main
// panel has not started it) comes with the first result list, not with the main window.
CSearchResultView::CSearchResultView(ViewContext context, QWidget* parent)
    : CWebHtmlView(std::move(context), parent, EngineStart::OnFirstUse) {
    AddExternal(QStringLiteral("OpenUser"), [](const QJsonArray& args) {
        if (BrowserMainWindow* main = GetBrowserMainWindow())
            platform::sendMessage(main->MessageTarget(), WM_OPEN_USER, kOpenUserFromSearch,
                                  leadingInt(args.at(0).toString()));
        return QJsonValue();
    });
}

void CSearchResultView::OnInitialUpdate() {
    m_displayReady = false;
    // Before the first search there is no page to load: the first result list asks for it.
    if (!HasBrowserPage())
        return;
    CWebHtmlView::OnInitialUpdate();
    requestPage();
}

void CSearchResultView::LoadResultPage() {
    if (!m_pageRequested)
        requestPage();
}

void CSearchResultView::requestPage() {
    m_pageRequested = true;
    NavigateResource(kResultPage);
}

void CSearchResultView::OnDocumentComplete(const QString& url) {
    CWebHtmlView::OnDocumentComplete(url);
    m_displayReady = false;
    GetElementStyle(QStringLiteral("DISPLAY"), [this](bool present) {
        if (!present) {
            OnInitialUpdate();
            return;
        }
        m_displayReady = true;
        applyResultHtml();
    });
}

void CSearchResultView::OnBrowserPageReleased() {
    CWebHtmlView::OnBrowserPageReleased();
    m_pageRequested = false;
    m_displayReady = false;
    m_haveResult = false;
    m_resultHtml.clear();
}

void CSearchResultView::ShowResultHtml(const QString& html) {
    m_resultHtml = html;
    m_haveResult = true;
    if (!m_pageRequested) {
        // Shown once the page is in, as for a search typed while it loads.
        LoadResultPage();
        return;
    }
    applyResultHtml();
}

void CSearchResultView::applyResultHtml() {
    if (!m_displayReady || !m_haveResult)
        return;
    SetElementInnerHTML(QStringLiteral("DISPLAY"), QString());
    SetElementInnerHTML(QStringLiteral("DISPLAY"), m_resultHtml);
}
