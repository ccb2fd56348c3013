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

namespace testsupport {

// Stands in the profile's place for a scheme's handler: notes each request that reaches it and
// hands the request on to the handler it replaced. It lives as long as the profile, so it keeps
// only the latest requests.
class SchemeWatch : public QWebEngineUrlSchemeHandler {
public:
    struct Request {
        qint64 at; // QElapsedTimer::msecsSinceReference()
        QString url;
    };

    SchemeWatch(QWebEngineUrlSchemeHandler* inner, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_inner(inner) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QElapsedTimer now;
        now.start();
        m_requests.push_back({now.msecsSinceReference(), job->requestUrl().toString()});
        if (m_requests.size() > kKept)
            m_requests.pop_front();
        m_inner->requestStarted(job);
    }
    const QList<Request>& Requests() const { return m_requests; }

private:
    static constexpr qsizetype kKept = 12;
    QWebEngineUrlSchemeHandler* m_inner;
    QList<Request> m_requests;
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
        auto* handler = const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(scheme));
        if (!handler)
            return;
        m_watch = dynamic_cast<SchemeWatch*>(handler);
        if (m_watch)
            return;
        m_watch = new SchemeWatch(handler, profile);
        profile->removeUrlSchemeHandler(handler);
        profile->installUrlSchemeHandler(scheme, m_watch);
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
        // On the trace's own clock: earlier rows' pages went through the same handler.
        if (m_watch)
            for (const SchemeWatch::Request& r : m_watch->Requests())
                text += QStringLiteral("\n%1 ms: handler asked for %2")
                            .arg(r.at - m_clock.msecsSinceReference())
                            .arg(r.url);
        return text;
    }

private:
    void note(const QString& event) { m_events << QStringLiteral("%1 ms: %2").arg(m_clock.elapsed()).arg(event); }

    QPointer<QWebEnginePage> m_page;
    QPointer<SchemeWatch> m_watch;
    QElapsedTimer m_clock;
    QStringList m_events;
};

} // namespace testsupport
