#pragma once

// The pictures of a message being sent: moved from the temporary folder into the conversation's
// picture folder, uploaded one by one, and their tags in the packet text replaced by attachment
// tokens. A picture that cannot be uploaded is dropped from the packet only; the message still
// goes and the caller tells the user. Runs on the caller's thread, uploads included.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct ChatPictureSend {
    // Uploads one file; answers the server's reply, or an empty text when there was none.
    using Uploader = std::function<QString(const QString& path, const QString& fileName, uint64_t size)>;

    QString tempFolder; // ends with "/"
    QString baseFolder; // the chat-record folder or the data folder, ends with "/"
    int peerUid = 0;
    int ownUid = 0;
    Uploader upload;

    struct Result {
        QString messageHtml; // shown and stored: pictures from the picture folder
        QString packetText;  // sent: pictures as tokens
        int pictures = 0;    // pictures found in the message
        QStringList failed;  // file names that could not be uploaded
    };

    QString PictureFolder() const;
    Result Prepare(const QString& messageHtml, const QString& packetText) const;
    // The token of an uploaded file, or empty when the reply is not a success.
    static QString TokenFromReply(const QString& reply, const QString& fileName, uint64_t size);
    // The message HTML as it is stored: the base folder written as the marker, and the picture
    // path after it with "\" as the other clients store it.
    QString StoredForm(const QString& html) const;
};

// A name for a pasted picture in folder that no file there has yet: the time digits, and "_n"
// after them when a picture of the same second exists.
QString UniquePictureName(const QString& folder, const QString& timeDigits, const QString& extension);
