#pragma once

// The zipped organisation download: asks the OA web server for org.zip, sending the digest of the
// cached copy, and when a new archive arrives takes its org.xml, replaces the cached archive,
// marks the organisation not loaded and asks the main window to reconnect.
//
// What arrives is checked before anything of the client's is touched: it is downloaded into a
// file of its own and renamed over org.zip only once its org.xml has been taken. Only that one
// member is ever written, so an archive cannot reach the saved accounts, the database or any
// path outside the data folder. A refused archive changes nothing and asks for no reconnect.

#include "core/oa_server_source.h"
#include "core/worker_thread.h"

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

class CLogFile;
class COrgXmlData;

class COrgUpdateThread : public CWorkerObject {
public:
    // The OA web server is asked for its address at each download.
    COrgUpdateThread(COrgXmlData& orgData, OaServerSource server, platform::Event& quitEvent, CLogFile* log = nullptr);

    // Where the reconnect command goes; on the thread that calls OnStartDownload.
    void SetMainWindow(QObject* window) { m_mainWindow = window; }

    // The whole download, on the calling thread (the UI thread, which owns the organisation
    // holder): it blocks for the HTTP exchange, bounded by the time-outs below.
    void OnStartDownload();

    // Where org.zip and org.xml live; empty: the per-user files of the data folder.
    QString m_folder;
    int m_connectTimeoutMs = 30000;
    int m_receiveTimeoutMs = 30000;
    // Caps on what a reply may make us write.
    qint64 m_maxArchiveBytes = 64ll * 1024 * 1024;
    int64_t m_maxOrgXmlBytes = int64_t(256) * 1024 * 1024;

private:
    enum class Reply { Refused, NewArchive, EmptyReply, NotArchive };

    QString FilePath(const QString& name) const;
    // The digest that tells the server which archive we hold; empty asks for a fresh one.
    QString CachedDigest(const QString& zipPath, const QString& xmlPath) const;
    Reply Download(const QString& stagedPath);
    // Writes the archive's org.xml over xmlPath; false (logged) when the archive is refused.
    bool TakeOrgXml(const QString& archivePath, const QString& xmlPath);
    void Refuse(const QString& why);

    COrgXmlData& m_orgData;
    OaServerSource m_server;
    CLogFile* m_log;
    QPointer<QObject> m_mainWindow;
};
