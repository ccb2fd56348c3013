#pragma once

// The scripts the browser views run in their pages. Every text from us goes in as a JSON
// literal, so it arrives exactly as given and cannot end the literal early.

#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace pagescript {

// Scripts run through BrowserEngine::Run answer `done` only while their guard lives and is not
// retired. From now on no answer reaches `done` of a script run with this guard.
void Retire(QObject* guard);
// Set on a guard whose owner is being torn down: a page deleted then still answers its pending
// scripts, and the answers must not reach a half-destroyed view.
inline constexpr char kRetired[] = "pagescriptRetired";

// A script literal for the text (a JSON string, with U+2028 and U+2029 escaped).
QString Literal(const QString& text);

// {ok: 0} when the page has no function of that name (a dotted path is followed), else
// {ok: 1, result: its value}.
QString Call(const QString& function, const QStringList& args);
// The element operations answer 1 or 0 (GetFieldValue and GetInnerHTML: null or the text).
QString SetInnerHTML(const QString& id, const QString& html);
QString AppendInnerHTML(const QString& id, const QString& html);
QString GetInnerHTML(const QString& id);
QString ScrollToBottom(const QString& id);
QString HasStyle(const QString& id);
QString Focus(const QString& id);
QString SetFieldValue(const QString& id, const QString& value);
QString GetFieldValue(const QString& id);
QString Click(const QString& id);
// true when the page lets itself be left without asking.
QString MayUnload();

} // namespace pagescript
