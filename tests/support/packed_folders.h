#pragma once

// Received packed folders in tests: archives made by the real archiver at test time, and what a
// folder holds, to show that unpacking changed nothing it should not have.

#include "transfer/folder_compression_thread.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// Packs the named entries of work (relative names, so they become the archive's top entries)
// into archive with 7zz; true when it succeeded.
inline bool packWith7zz(const QString& archive, const QString& work, const QStringList& names) {
    QProcess archiver;
    archiver.setWorkingDirectory(work);
    archiver.setProcessChannelMode(QProcess::MergedChannels);
    archiver.start(CFolderCompressionThread::FindArchiver(), QStringList{QStringLiteral("a"), archive} + names);
    return archiver.waitForFinished(60000) && archiver.exitStatus() == QProcess::NormalExit && archiver.exitCode() == 0;
}

// Everything below the folder, links not followed: relative path -> the file's bytes, "<folder>"
// for a folder, "-> target" for a link.
inline QMap<QString, QByteArray> folderTree(const QString& folder) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        QByteArray what = QByteArrayLiteral("<folder>");
        if (entry.isSymLink()) {
            what = "-> " + entry.symLinkTarget().toUtf8();
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            what = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
        }
        tree.insert(QDir(folder).relativeFilePath(entry.filePath()), what);
    }
    return tree;
}

// What a folder holds, comparable across places: relative path -> "<folder>" or the MD5 of the
// file's bytes.
inline QMap<QString, QByteArray> treeDigest(const QString& folder) {
    QMap<QString, QByteArray> tree = folderTree(folder);
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.value() != "<folder>")
            it.value() = QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex();
    return tree;
}

} // namespace testsupport
