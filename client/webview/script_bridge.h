#pragma once

// The calls a page may make through window.external. A small script placed into every
// document defines them; each call travels to us as a prompt with a reserved text and a JSON
// payload, so that the page gets its answer synchronously. Only our own "res" pages and pages
// of the OA server's origin (scheme, host, port) get the calls.

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>

class ScriptBridge {
public:
    using Call = std::function<QJsonValue(const QJsonArray& args)>;

    // The OA server whose pages may use the bridge: the one the views' context names when asked,
    // so every view follows a changed setting from its next load. None without a context.
    static QUrl ServerOrigin();
    static bool IsAllowedOrigin(const QUrl& origin);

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
    std::map<QString, Call> m_calls;
};
