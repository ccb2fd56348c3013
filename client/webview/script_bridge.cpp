/*
 * Carries calls from a page's script to the handlers registered with AddCall and takes the answers
 * back. ShimSource writes the script that defines one function per handler; each packs its
 * arguments into a prompt, and HandlePrompt unpacks it, runs the handler and returns JSON. Both
 * sides agree on PromptText as the marker and on originKey for comparing origins. The server's
 * origin is read afresh on each use.
 */
#include "webview/script_bridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QtDebug>

namespace {

QString originKey(const QUrl& url) {
    if (url.scheme() == QLatin1String("res"))
        return QStringLiteral("res:");
    if (url.host().isEmpty())
        return {};
    return QStringLiteral("%1://%2:%3")
        .arg(url.scheme().toLower(), url.host().toLower())
        .arg(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

QString jsonText(const QJsonValue& v) {
    // A JSON text is a valid script expression once the two line separators are escaped.
    QString s = QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    s = s.mid(1, s.size() - 2);
    s.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return s;
}

} // namespace

bool ScriptBridge::IsAllowedOrigin(const QUrl& origin) const {
    const QString key = originKey(origin);
    if (key.isEmpty())
        return false;
    const QUrl server = m_context.ServerOrigin();
    return key == QLatin1String("res:") || (server.isValid() && key == originKey(server));
}

// A replaced handler also answers pages already loaded, since HandlePrompt looks it up by name; a
// new name needs a new shim.
void ScriptBridge::AddCall(const QString& name, Call call) {
    m_calls[name] = std::move(call);
}

const QString& ScriptBridge::PromptText() {
    static const QString text = QStringLiteral("vantrel-bridge-call:7f3c");
    return text;
}

// The origin test in the script only decides whether the functions are defined; HandlePrompt tests
// again for every call. Arguments all become strings, null and undefined becoming "": OA_SMS("1",
// null) sends {"call":"OA_SMS","args":["1",""]}.
QString ScriptBridge::ShimSource() const {
    QJsonArray names;
    for (const auto& c : m_calls)
        names.append(c.first);
    QJsonArray allowed{QStringLiteral("res:")};
    const QUrl server = m_context.ServerOrigin();
    if (server.isValid() && !originKey(server).isEmpty())
        allowed.append(originKey(server));
    // location.origin leaves out a default port; the key always has one.
    return QStringLiteral(R"JS((function () {
    var allowed = %1, names = %2, token = %3;
    var here = location.protocol === "res:" ? "res:" :
        location.protocol + "//" + location.hostname + ":" +
        (location.port || (location.protocol === "https:" ? "443" : "80"));
    if (allowed.indexOf(here.toLowerCase()) < 0)
        return;
    var ext = window.external;
    if (!ext || typeof ext !== "object") {
        ext = {};
        try { Object.defineProperty(window, "external", {value: ext, configurable: true}); } catch (e) {}
    }
    names.forEach(function (name) {
        ext[name] = function () {
            var args = [];
            for (var i = 0; i < arguments.length; ++i)
                args.push(arguments[i] === undefined || arguments[i] === null ? "" : String(arguments[i]));
            var answer = window.prompt(token, JSON.stringify({call: name, args: args}));
            if (answer === null || answer === undefined)
                return undefined;
            try { return JSON.parse(answer).result; } catch (e) { return undefined; }
        };
    });
})();)JS")
        .arg(jsonText(allowed), jsonText(names), jsonText(PromptText()));
}

// False leaves result untouched. A malformed call gives true with an empty result, which the shim
// fails to parse and turns into undefined.
bool ScriptBridge::HandlePrompt(const QUrl& securityOrigin, const QString& text, const QString& payload,
                                QString* result) {
    if (text != PromptText())
        return false; // the page's own prompts are not shown
    if (!IsAllowedOrigin(securityOrigin)) {
        m_context.Log(QStringLiteral("script bridge: call refused from %1").arg(securityOrigin.toString()));
        return false;
    }
    // Text that does not parse gives an empty document, and the lookups below then yield undefined
    // values, so one flag can gather all the checks.
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
    const QJsonObject call = doc.object();
    const QJsonValue args = call.value(QLatin1String("args"));
    bool wellFormed = doc.isObject() && call.value(QLatin1String("call")).isString() && args.isArray();
    // The handlers receive strings only, as the shim sends them; a number or an object makes the
    // whole call malformed.
    for (const QJsonValue& a : args.toArray())
        wellFormed = wellFormed && a.isString();
    if (!wellFormed) {
        m_context.Log(QStringLiteral("script bridge: malformed call from %1").arg(securityOrigin.toString()));
        result->clear();
        return true;
    }
    const auto it = m_calls.find(call.value(QLatin1String("call")).toString());
    // Stays null for an unknown name, so the page gets {"result":null}.
    QJsonValue answer;
    if (it != m_calls.end())
        answer = it->second(call.value(QLatin1String("args")).toArray());
    *result = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("result"), answer}}).toJson(QJsonDocument::Compact));
    return true;
}
