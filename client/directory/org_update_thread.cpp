#include "directory/org_update_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/md5.h"
#include "core/qn_utility_folders.h"
#include "core/zip_archive.h"
#include "directory/org_xml_data.h"
#include "platform/http.h"
#include "platform/ui.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

// Renames over the target in one step, so a reader sees the old file or the new one, never neither.
bool replaceFile(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

COrgUpdateThread::COrgUpdateThread(COrgXmlData& orgData, OaServerSource server, platform::Event& quitEvent,
                                   CLogFile* log)
    : CWorkerObject(quitEvent), m_orgData(orgData), m_server(std::move(server)), m_log(log) {}

QString COrgUpdateThread::FilePath(const QString& name) const {
    return m_folder.isEmpty() ? CQNUtility::GetUserFilePath(name) : m_folder + name;
}

void COrgUpdateThread::OnStartDownload() {
    const QString zipPath = FilePath(QStringLiteral("org.zip"));
    const QString xmlPath = FilePath(QStringLiteral("org.xml"));
    const QString stagedPath = zipPath + QStringLiteral(".download");
    QFile::remove(stagedPath); // left over by a crash

    switch (Download(stagedPath)) {
    case Reply::Refused:
    case Reply::NotArchive:
        QFile::remove(stagedPath);
        return;
    case Reply::NewArchive:
        if (!TakeOrgXml(stagedPath, xmlPath)) {
            QFile::remove(stagedPath);
            return;
        }
        // org.xml first: a new org.zip beside an old org.xml would send the new digest and the
        // server would never send the organisation again.
        if (!replaceFile(stagedPath, zipPath)) {
            QFile::remove(stagedPath);
            Refuse(QStringLiteral("org.zip could not be replaced"));
            return;
        }
        break;
    case Reply::EmptyReply:
        QFile::remove(stagedPath);
        // The server sent nothing new: the cached archive is unpacked again.
        if (!TakeOrgXml(zipPath, xmlPath))
            return;
        break;
    }
    m_orgData.SetLoaded(0);
    platform::postMessage(m_mainWindow.data(), platform::WM_COMMAND, ID_RECONNECT_IM);
}

QString COrgUpdateThread::CachedDigest(const QString& zipPath, const QString& xmlPath) const {
    // Without org.xml the cached archive is of no use: asking without a digest fetches it again.
    if (!QFileInfo::exists(xmlPath))
        return {};
    const QFileInfo zip(zipPath);
    if (!zip.isFile() || !zip.isWritable())
        return {};
    const auto digest = Md5OfFile(zipPath);
    return digest ? QString::fromStdString(*digest) : QString();
}

COrgUpdateThread::Reply COrgUpdateThread::Download(const QString& stagedPath) {
    const QString url = QStringLiteral("%1/vantrel/api/org/MD5/%2")
                            .arg(m_server.Url(), CachedDigest(FilePath(QStringLiteral("org.zip")),
                                                              FilePath(QStringLiteral("org.xml"))));
    platform::http::Options options;
    options.connectTimeoutMs = m_connectTimeoutMs;
    options.receiveTimeoutMs = m_receiveTimeoutMs;
    options.maxFileBytes = m_maxArchiveBytes;
    const platform::http::Response reply = platform::http::getToFile(url, stagedPath, options);
    if (!reply.ok()) {
        Refuse(QStringLiteral("the download failed: %1").arg(reply.errorText));
        return Reply::Refused;
    }
    if (reply.status != 200) {
        Refuse(QStringLiteral("the server answered with status %1").arg(reply.status));
        return Reply::Refused;
    }
    if (reply.contentType == "application/zip")
        return Reply::NewArchive;
    // Anything else means "unchanged", except a reply without a body, which the server sends
    // when the cached archive is to be used again.
    return QFileInfo(stagedPath).size() > 0 ? Reply::NotArchive : Reply::EmptyReply;
}

bool COrgUpdateThread::TakeOrgXml(const QString& archivePath, const QString& xmlPath) {
    ZipArchiveHandle* zip = OpenZipArchive(archivePath, nullptr);
    if (!zip) {
        Refuse(QStringLiteral("not a zip archive (0x%1)").arg(GetZipLastResult(), 0, 16));
        return false;
    }
    SetZipArchiveLimits(zip, m_maxOrgXmlBytes, 1);
    ZipArchiveEntry count;
    int found = -1;
    int result = GetZipArchiveItem(zip, -1, count);
    for (int i = 0; result == ZR_OK && i < count.index && found < 0; ++i) {
        ZipArchiveEntry entry;
        result = GetZipArchiveItem(zip, i, entry);
        if (result == ZR_OK && entry.name == QLatin1String("org.xml") && !(entry.attributes & kZipAttrFolder))
            found = i;
    }
    if (result == ZR_OK && found >= 0)
        result = ExtractZipArchiveItem(zip, found, xmlPath);
    CloseZipArchive(zip);
    if (result != ZR_OK) {
        Refuse(QStringLiteral("the archive is damaged or too large (0x%1)").arg(result, 0, 16));
        return false;
    }
    if (found < 0) {
        Refuse(QStringLiteral("the archive holds no org.xml"));
        return false;
    }
    return true;
}

void COrgUpdateThread::Refuse(const QString& why) {
    if (m_log)
        m_log->Write(QStringLiteral("Organisation download refused: %1").arg(why), 3);
}
