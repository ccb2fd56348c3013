#pragma once

// The one allow-list sanitiser for outside HTML (peers' messages, pages) before the client shows
// it in a page, in the history or in an export. What goes on the wire and into the database is
// never passed through here.
//
// Kept: div, span, br, p, b, i, u, font, a with an http or https href, img whose src is a
// built-in emoticon, a picture in one of the picture folders or a picture of the OA server.
// Kept attributes: style and time (the message wrapper's), font's color, size and face, a's href
// and target, img's src, width, height and alt. Everything else goes: script and style elements
// with their content, comments, on* attributes, javascript: and other schemes.

#include <QString>
#include <QStringList>

struct HtmlSanitiserPolicy {
    // Local folders whose pictures may be shown (canonical paths, ending with "/").
    QStringList pictureFolders;
    // The OA server's origin ("http://host:port"); empty: none.
    QString oaServer;
};

QString SanitiseHtml(const QString& html, const HtmlSanitiserPolicy& policy);

// Text (names, paths, reasons) made safe inside HTML and its attributes.
QString EscapeHtml(const QString& text);

// True when the image source names a built-in emoticon ("21100", or "res://.../21100").
bool IsBuiltInEmoticonSource(const QString& src, int* id = nullptr);
// The resource file of a built-in emoticon (its picture), empty when there is none.
QString EmoticonResourcePath(int id);

// The local file an image source stands for, or empty when it is not a local picture inside one
// of the folders (relative paths, "..", links out of the folder and other places give empty).
// The marker "INFO_MODULEFILEDIR\" is taken to mean the first folder; "\" counts as "/".
QString ResolveLocalPicture(const QString& src, const QStringList& folders);

// True when the source names a local picture inside the folders (a missing file counts when its
// path lies inside; an existing one only when its real place does).
bool IsInsidePictureFolders(const QString& src, const QStringList& folders);
