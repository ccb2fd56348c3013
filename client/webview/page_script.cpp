/*
 * Builds, as text, the scripts a view runs in its page. The element operations share withElement,
 * which wraps a short body in a function, looks the element up as e and passes the given text as
 * v. Every id and value goes through Literal first, so the bodies handle it as an ordinary string.
 * A missing element gives 0, null or false rather than a script error.
 */
#include "webview/page_script.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QVariant>

namespace pagescript {

namespace {

// The first element with the id, else the first with that name, as the old "all" collection.
const char kFind[] = "function (id) { return document.getElementById(id) || document.getElementsByName(id)[0] || "
                     "null; }";

QString withElement(const QString& body, const QString& id, const QString& extra = {}) {
    // One arg call fills all four places in a single pass, so a "%1" inside an id or an HTML text
    // stays as it is; chained calls would replace it.
    return QStringLiteral("(function (find, id, v) { var e = find(id); %1 })(%2, %3, %4);")
        .arg(body, QString::fromLatin1(kFind), Literal(id), Literal(extra));
}

// Tag and input type decide, compared in upper case: 0 text-like, 1 check, 2 select, -1 none.
const char kKind[] = "var tag = e ? String(e.tagName).toUpperCase() : ''; var kind = -1;"
                     " if (tag === 'INPUT') { var t = String(e.getAttribute('type') || 'text').toUpperCase();"
                     " kind = (t === 'TEXT' || t === 'HIDDEN') ? 0 : (t === 'CHECKBOX' || t === 'RADIO') ? 1 : -1; }"
                     " else if (tag === 'SELECT') kind = 2; else if (tag === 'TEXTAREA') kind = 0;";

} // namespace

QString Literal(const QString& text) {
    // A bare string cannot be a QJsonDocument, so the text travels in an array and the brackets
    // are cut off: x gives ["x"], then "x".
    QString s = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    s = s.mid(1, s.size() - 2);
    s.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return s;
}

// Walks the dotted name from window and keeps the last owner as "this": for "a.b" the owner ends
// as window.a and f as its b. A missing step stops the walk and gives ok 0, which differs from a
// function that returned nothing (ok 1, result null).
QString Call(const QString& function, const QStringList& args) {
    QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
    list.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return QStringLiteral(
               "(function (name, args) { var owner = window, f = window, parts = name.split('.');"
               " for (var i = 0; i < parts.length; ++i) { if (f === null || f === undefined) break;"
               " owner = f; f = f[parts[i]]; }"
               " if (typeof f !== 'function') return {ok: 0};"
               " var r = f.apply(owner, args); return {ok: 1, result: r === undefined ? null : r}; })(%1, %2);")
        .arg(Literal(function), list);
}

QString SetInnerHTML(const QString& id, const QString& html) {
    return withElement(QStringLiteral("if (!e) return 0; e.innerHTML = v; return 1;"), id, html);
}

// Parses only the new piece; the nodes already in the element stay, with their handlers and state.
QString AppendInnerHTML(const QString& id, const QString& html) {
    return withElement(QStringLiteral("if (!e) return 0; e.insertAdjacentHTML('beforeend', v); return 1;"), id, html);
}

QString GetInnerHTML(const QString& id) {
    return withElement(QStringLiteral("return e ? e.innerHTML : null;"), id);
}

QString ScrollToBottom(const QString& id) {
    return withElement(QStringLiteral("if (!e) return 0; e.scrollTop = e.scrollHeight; return 1;"), id);
}

QString HasStyle(const QString& id) {
    return withElement(QStringLiteral("return !!(e && e.style);"), id);
}

QString Focus(const QString& id) {
    return withElement(QStringLiteral("if (!e || !e.focus) return 0; e.focus(); return 1;"), id);
}

// A check box or radio button is set by "1" alone; any other text clears it. A select takes an
// index, not an option's value: "2" picks the third option, "abc" the first. Other elements are
// left alone and answer 0.
QString SetFieldValue(const QString& id, const QString& value) {
    return withElement(
        QString::fromLatin1(kKind) +
            QStringLiteral(" if (kind === 0) { e.value = v; return 1; }"
                           " if (kind === 1) { e.checked = (v === '1'); return 1; }"
                           " if (kind === 2) { var n = parseInt(v, 10); e.selectedIndex = isNaN(n) ? 0 : n;"
                           " return 1; } return 0;"),
        id, value);
}

// Answers in the form SetFieldValue takes, so a value read here can be written back; a select
// without a selection gives "-1".
QString GetFieldValue(const QString& id) {
    return withElement(QString::fromLatin1(kKind) +
                           QStringLiteral(" if (kind === 0) return String(e.value);"
                                          " if (kind === 1) return e.checked ? '1' : '0';"
                                          " if (kind === 2) return String(e.selectedIndex); return null;"),
                       id);
}

// An element found by id first has its nearest enclosing form aimed at "_self", so that a submit
// from the click loads in the same frame. One found only by name is clicked with its form
// untouched.
QString Click(const QString& id) {
    return QStringLiteral(
               "(function (id) { var e = document.getElementById(id);"
               " if (e) { for (var p = e.parentNode; p && p.tagName; p = p.parentNode)"
               " if (String(p.tagName).toUpperCase() === 'FORM') { p.setAttribute('target', '_self'); break; }"
               " e.click(); return 1; }"
               " e = document.getElementsByName(id)[0]; if (e) { e.click(); return 1; } return 0; })(%1);")
        .arg(Literal(id));
}

// Calls the page's handler directly and reads its verdict. Any return value but undefined or null
// counts as an objection, even "", as do preventDefault and a changed returnValue.
QString MayUnload() {
    // The page's handler sees an event it can cancel or give a text, as a real one.
    return QStringLiteral("(function () { if (typeof window.onbeforeunload !== 'function') return true;"
                          " var ev = {type: 'beforeunload', returnValue: '', prevented: false,"
                          " preventDefault: function () { this.prevented = true; }};"
                          " var r = window.onbeforeunload(ev);"
                          " return !((r !== undefined && r !== null) || ev.prevented || ev.returnValue !== ''); })();");
}

void Retire(QObject* guard) {
    guard->setProperty(kRetired, true);
}

} // namespace pagescript
