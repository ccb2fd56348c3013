#pragma once

// Web archives of our own making: one page and the pictures it shows, as a MIME
// multipart/related message with base64 parts (what a browser opens as a .mht file).

#include <QByteArray>
#include <QString>
#include <QStringList>

struct MhtmlPart {
    QString contentType;
    QString location;
    QByteArray bytes;
};

// The archive's text: the page first, then each picture; every part in base64.
QByteArray BuildMhtml(const MhtmlPart& page, const QList<MhtmlPart>& pictures, const QString& subject);

// Reads an archive back into its parts (the first is the page); false when it is not one.
bool ParseMhtml(const QByteArray& archive, QList<MhtmlPart>& parts);

// Turns a local page (a "file://" URL) into an archive at targetPath, embedding only the pictures
// that are built-in emoticons or lie inside pictureFolders. The archive replaces the target only
// once it is complete; on failure the old target stays and error says why. Returns 1 or 0.
int SaveUrlAsMht(const QString& pageUrl, const QString& targetPath, const QStringList& pictureFolders,
                 QString* error = nullptr);
