#include "webview/page_links.h"

#include "core/qn_utility_text.h"
#include "core/qn_utility_version.h"
#include "core/qn_utility_web_page.h"
#include "webview/view_context.h"

#include <QUrl>
#include <algorithm>

namespace oasms {

namespace {

// atoi's reading: blanks, a sign, then the digits up to the first other character.
template <typename T> T readDecimal(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    uint64_t value = 0;
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i)
        value = value * 10 + uint64_t(text.at(i).unicode() - '0');
    const T t = static_cast<T>(value);
    return negative ? static_cast<T>(0 - t) : t;
}

WindowSize sizedBy(const QString& sizeText) {
    QString rest = sizeText;
    QString width;
    CQNUtility::SplitAtFirst(rest, QLatin1Char(','), width);
    return {CQNUtility::SW_SHOWNORMAL, 1, std::max(ToInt(width), 400), std::max(ToInt(rest), 300)};
}

} // namespace

int ToInt(const QString& text) {
    return readDecimal<int32_t>(text);
}

int64_t ToInt64(const QString& text) {
    return readDecimal<int64_t>(text);
}

QString FullUrl(const QString& link, const QString& oaServer) {
    QString head = link;
    head.remove(QLatin1Char(' '));
    if (head.left(8).indexOf(QLatin1String("://")) > 0)
        return link;
    return oaServer + link;
}

bool IsWebUrl(const QString& url) {
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString PageLinkUrl(const QString& link, const ViewContext& views) {
    const QString scheme = QUrl(link.trimmed()).scheme().toLower();
    if (!scheme.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        views.Log(QStringLiteral("A page asked to open \"%1\", which is not a web address; nothing was opened.")
                      .arg(link.left(200)));
        return {};
    }
    return FullUrl(link, views.OaServerUrl());
}

WindowSize PanelWindowSize(const QString& sizeText) {
    if (sizeText == QLatin1String("MAX"))
        return {CQNUtility::SW_SHOWMAXIMIZED, 0, 1000, 700};
    if (sizeText.isEmpty())
        return {CQNUtility::SW_SHOWNORMAL, 0, 900, 640};
    return sizedBy(sizeText);
}

WindowSize WebViewWindowSize(const QString& sizeText) {
    if (sizeText == QLatin1String("MAX"))
        return {CQNUtility::SW_SHOWMAXIMIZED, 0, 600, 600};
    if (sizeText.isEmpty())
        return {CQNUtility::SW_SHOWNORMAL, 0, 1000, 700};
    return sizedBy(sizeText);
}

QString VersionText() {
    return QString::number(qint64(CQNUtility::GetVersionNumber()));
}

IWebPageWindow* OpenWindow(const ViewContext& views, const QString& url, const WindowSize& size, int notifyOnClose,
                           int newWindow) {
    // A page may only open web addresses: a file or script address would run with the
    // client's rights.
    if (!IsWebUrl(url)) {
        views.Log(QStringLiteral("A page asked to open \"%1\", which is not a web address; nothing was opened.")
                      .arg(url.left(200)));
        return nullptr;
    }
    return CQNUtility::OpenWebPageWindow(url, size.showCommand, size.customSize, size.width, size.height, notifyOnClose,
                                         newWindow);
}

} // namespace oasms
