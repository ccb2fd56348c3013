#pragma once

// The calls a page may make through window.external. A small script placed into every
// document defines them; each call travels to us as a prompt with a reserved text and a JSON
// payload, so that the page gets its answer synchronously. Only our own "res" pages and pages
// of the OA server's origin (scheme, host, port) get the calls.

#include "webview/view_context.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>

class ScriptBridge {
public:
    using Call = std::function<QJsonValue(const QJsonArray& args)>;

    // The context names the OA server whose pages may use the bridge, asked at every load and
    // call, and takes the log lines of refused and malformed calls.
    explicit ScriptBridge(ViewContext context) : m_context(std::move(context)) {}

    bool IsAllowedOrigin(const QUrl& origin) const;

    // Adds or replaces window.external.<name>; pages loaded afterwards see it.
    void AddCall(const QString& name, Call call);
    bool HasCall(const QString& name) const { return m_calls.count(name) != 0; }

    // The script that defines the calls in a document whose origin is allowed.
    QString ShimSource() const;

    // A prompt from a page: true with the JSON answer in result when it was a bridge call we
    // answer. A bridge call from an origin that is not allowed is refused with a log line.
    bool HandlePrompt(const QUrl& securityOrigin, const QString& text, const QString& payload, QString* result);

    static const QString& PromptText();

private:
    ViewContext m_context;
    std::map<QString, Call> m_calls;
};
