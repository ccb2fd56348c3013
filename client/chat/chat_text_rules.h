#pragma once

// The texts of a conversation as the chat window builds them: what the editor's content becomes
// before it is sent, the style word of a text packet, and the fragments the display shows for
// sent, received and system messages and for shakes. Plain functions, no window.

#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>

struct HtmlSanitiserPolicy;

namespace chattext {

inline constexpr int kMaxBodyLength = 30000;

// The editor's stored format, as the texts the message wrapper's style carries.
struct EditorStyle {
    QString family = QStringLiteral("宋体");
    QString size = QStringLiteral("10pt");
    QString color = QStringLiteral("#000000");
    QString weight = QStringLiteral("normal");
    QString style = QStringLiteral("normal");
    QString decoration = QStringLiteral("none ");
};

// At most limit characters of the text, shortened further so that the cut falls neither inside
// a tag nor between the halves of a surrogate pair (a half picture tag or half a character
// would reach the peer).
QString CutBody(const QString& text, int limit = kMaxBodyLength);

// Every pair of blanks outside tags becomes " &nbsp;"; tags stay as they are; a "<" without a
// ">" after it counts as text.
QString ReplaceSpacesOutsideTags(const QString& text);

// The editor's inner HTML made into the message body: cut, links marked, blanks kept, tabs as
// three "&nbsp" (as peers expect, without semicolons), line ends as "<br>".
QString BuildBody(const QString& editorHtml);

// The message as the peer and the own display see it: the body inside the style wrapper.
QString WrapMessage(const QString& body, const EditorStyle& style);

// Style word of a text packet: the time of day in the high half, the style bits low.
uint32_t StyleWord(const QTime& time, int bold, int italic, int underline);

// "20151209 07:57:09"-like names of pictures pasted or captured: the time text with "/" as "1",
// blanks gone, "-" as "2" and ":" as "6".
QString PictureNameFromTime(const QString& timeText);

// The quick-reply menu's text of a phrase: its first 16 characters and "..." when longer.
QString QuickReplyMenuText(const QString& phrase);

// "INFO_MODULEFILEDIR\" as the base folder (ending with "/"), "\" after it as "/", and
// "INFO_FANOUT" as the mass-message label.
QString ExpandFolders(const QString& html, const QString& baseFolder);

// End tags without a matching start tag are dropped and open elements closed at the end, so
// that a peer's fragment cannot close the elements around it.
QString BalanceTags(const QString& html);

// The own copy of a sent message.
QString SentFragment(const QString& ownName, const QString& time, const QString& messageHtml);
// A received message: the outside parts (the message and the peer's name) made safe first, our
// own wrapper added afterwards.
QString ReceivedFragment(const QString& peerName, const QString& head, const QString& html, const QString& baseFolder,
                         const HtmlSanitiserPolicy& policy);
QString SystemFragment(const QString& peerName, int peerUid, const QString& time, const QString& text,
                       const QString& baseFolder, const HtmlSanitiserPolicy& policy);
QString UnsentFragment(const QString& html, const QString& baseFolder, const HtmlSanitiserPolicy& policy);
QString RedFragment(const QString& text);
QString ShakeSentFragment(const QString& time, bool allowed);
QString ShakeReceivedFragment(const QString& time);

} // namespace chattext
