#pragma once

// The program's own pages and pictures as the browser sees them: "res://<program path>/<id>"
// names resource <id>, whatever the path before it.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QByteArray;

// The running client's folders a "res" URL may name a local picture in, asked at every request
// (the settings may move them): the data folder, and the other bases (chat-record folder,
// received-files folder). Unset: no local picture is served.
struct LocalPictureFolders {
    std::function<QString()> dataFolder;
    std::function<QStringList()> bases;
};

// What a "res" request gets (the browser library declares the scheme and serves it with this):
// the resource file (ResourceFileFor), else a local picture of `pictures` (LocalPictureFor), with
// its MIME type; "" when there is none.
QString ResourceFor(const QUrl& url, QByteArray* mime, const LocalPictureFolders& pictures);

// "res://<program path>/<id>".
QUrl ResourceUrl(int id);
// The resource file behind a "res" URL (":/html/737.html" ...), or "" when there is none.
// A type folder before the id ("PNG/861") picks the kind; otherwise pages come first, then
// scripts, then pictures.
QString ResourceFileFor(const QUrl& url);
// The picture file behind a "res" URL whose path is an absolute local path, or "" when it is not
// a picture lying in the data folder's temp/ or in users/<id>/images/ of the data folder or of
// one of the other bases (chat-record folder, received-files folder; empty ones are skipped).
// The path's links are resolved before the check.
QString LocalPictureFor(const QUrl& url, const QString& dataFolder, const QStringList& pictureBases);
