#pragma once

// What a page's load went through, with the milliseconds since the trace began: for a row whose
// wait on a page ran out, to tell a load that never asked for its document from one that got
// it and never committed, ended badly or lost its renderer.

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <algorithm>

namespace testsupport {

// Stands in the profile's place for a scheme's handler: notes each request that reaches it and
// hands the request on to the handler it replaced.
class SchemeWatch : public QWebEngineUrlSchemeHandler {
public:
    SchemeWatch(QWebEngineUrlSchemeHandler* inner, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_inner(inner) {
        m_clock.start();
    }
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QWebEngineUrlSchemeHandler* m_inner;
    QElapsedTimer m_clock;
};

class PageLoadTrace : public QWebEngineUrlRequestInterceptor {
public:
    // Owned by the page; the page's requests pass through it from here on.
    explicit PageLoadTrace(QWebEnginePage* page) : QWebEngineUrlRequestInterceptor(page), m_page(page) {
        m_clock.start();
        connect(page, &QWebEnginePage::loadStarted, this, [this] { note(QStringLiteral("load started")); });
        connect(page, &QWebEnginePage::loadProgress, this,
                [this](int percent) { note(QStringLiteral("progress %1").arg(percent)); });
        connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            note(QStringLiteral("loading status %1 %2 %3")
                     .arg(int(info.status()))
                     .arg(info.url().toString(), info.errorString()));
        });
        connect(page, &QWebEnginePage::loadFinished, this,
                [this](bool ok) { note(ok ? QStringLiteral("finished") : QStringLiteral("finished badly")); });
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                    note(QStringLiteral("renderer ended, status %1, code %2").arg(int(status)).arg(code));
                });
        connect(page, &QWebEnginePage::renderProcessPidChanged, this,
                [this](qint64 pid) { note(QStringLiteral("renderer %1").arg(pid)); });
        page->setUrlRequestInterceptor(this);
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        note(QStringLiteral("request %1").arg(info.requestUrl().toString()));
    }

    // Notes each request of the scheme that reaches the profile's handler, and hands it on: tells
    // a request the engine never gave to the handler from an answer that never got back.
    void watchSchemeHandler(const QByteArray& scheme) {
        QWebEngineProfile* profile = m_page->profile();
        QWebEngineUrlSchemeHandler* handler =
            const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(scheme));
        if (!handler || dynamic_cast<SchemeWatch*>(handler))
            return;
        auto* watch = new SchemeWatch(handler, profile);
        profile->removeUrlSchemeHandler(handler);
        profile->installUrlSchemeHandler(scheme, watch);
    }
    static QStringList& schemeRequests() {
        static QStringList requests;
        return requests;
    }

    // The events so far, one per line, then where the page stands now.
    QString describe() const {
        QString text = m_events.join(QLatin1Char('\n'));
        if (m_page)
            text += QStringLiteral("\nnow (%1 ms): loading %2, address \"%3\", renderer %4")
                        .arg(m_clock.elapsed())
                        .arg(m_page->isLoading())
                        .arg(m_page->url().toString())
                        .arg(m_page->renderProcessPid());
        // The last ones: the first row's pages went through the same handler.
        const QStringList& requests = schemeRequests();
        for (qsizetype i = std::max<qsizetype>(0, requests.size() - 12); i < requests.size(); ++i)
            text += QStringLiteral("\nhandler: ") + requests[i];
        return text;
    }

private:
    void note(const QString& event) { m_events << QStringLiteral("%1 ms: %2").arg(m_clock.elapsed()).arg(event); }

    QPointer<QWebEnginePage> m_page;
    QElapsedTimer m_clock;
    QStringList m_events;
};

inline void SchemeWatch::requestStarted(QWebEngineUrlRequestJob* job) {
    PageLoadTrace::schemeRequests()
        << QStringLiteral("%1 ms since installed: %2").arg(m_clock.elapsed()).arg(job->requestUrl().toString());
    m_inner->requestStarted(job);
}

} // namespace testsupport
