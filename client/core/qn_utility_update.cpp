#include "core/qn_utility_update.h"

#include "core/log_file.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/update_signature.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <unistd.h>

namespace CQNUtility {
namespace {

QString DescriptionUrl(const QString& oaServer) {
    return oaServer + QStringLiteral("/vantrel/api/update/FILE_NAME/update.ini");
}

// The version last handed to the updater, so that an update that did not come is not started again
// at every start.
QString TriedMarkerPath() {
    return GetDataFolder() + QStringLiteral("update.tried");
}

QString UpdatePublicKey() {
    QStringList lines;
    LoadIniLines(GetSettingIniPath(), lines);
    return FindIniValue(lines, QStringLiteral("Setting"), QStringLiteral("UpdatePublicKey"), QString()).trimmed();
}

int CheckForUpdateImpl(const QString& oaServer, double clientVersion, bool atStartUp);

} // namespace

QStringList UpdaterArguments(const QString& versionText, const QString& oaServer, const QString& file0) {
    const QString file = file0.mid(file0.lastIndexOf(QLatin1Char('/')) + 1);
    return {QStringLiteral("vantrelPro"), versionText, DescriptionUrl(oaServer), file};
}

int CheckForUpdateOutcome(const QString& oaServer, double clientVersion) {
    return CheckForUpdateImpl(oaServer, clientVersion, false);
}

int CheckForUpdate(const QString& oaServer, double clientVersion) {
    const int outcome = CheckForUpdateImpl(oaServer, clientVersion, true);
    return outcome == 1 || outcome == kUpdateRefused ? outcome : 0;
}

namespace {

int CheckForUpdateImpl(const QString& oaServer, double clientVersion, bool atStartUp) {
    const QString updater = GetModuleFolder() + QStringLiteral("QnUpdate");
    // Without an updater we could replace, checking would only cost a request.
    if (!QFileInfo::exists(updater) || ::access(QFile::encodeName(updater).constData(), W_OK) != 0)
        return -1;
    const QUrl url(DescriptionUrl(oaServer));
    if (!url.isValid() || url.host().isEmpty())
        return -1;

    platform::http::Options options;
    options.connectTimeoutMs = 2000;
    options.receiveTimeoutMs = 2000;
    options.maxRedirects = 0;
    options.maxBodyBytes = 1024 * 1024;
    const platform::http::Response reply = platform::http::get(url.toString(), options);
    if (!reply.ok())
        return -1;
    // An error page is no description: reading it would only find the default version.
    if (reply.status < 200 || reply.status >= 300)
        return -1;

    // The description is read from a local copy, as the updater reads it too.
    const QString localCopy = GetDataFolder() + QStringLiteral("update.ini");
    {
        QFile file(localCopy);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(reply.body) != reply.body.size())
            return -1;
    }
    QStringList lines;
    LoadIniLines(localCopy, lines);
    QFile::remove(localCopy);

    const QString section = QStringLiteral("vantrelPro");
    const QString versionText = FindIniValue(lines, section, QStringLiteral("VERSION"), QStringLiteral("1.0"), 256);
    // Like the C library's atof: the leading number, 0 when there is none.
    bool ok = false;
    double offered = versionText.trimmed().toDouble(&ok);
    if (!ok) {
        qsizetype end = 0;
        bool dot = false;
        const QString t = versionText.trimmed();
        while (end < t.size() && (t.at(end).isDigit() || (t.at(end) == QLatin1Char('.') && !dot))) {
            dot = dot || t.at(end) == QLatin1Char('.');
            ++end;
        }
        offered = t.left(end).toDouble(&ok);
        if (!ok)
            offered = 0;
    }
    if (offered <= clientVersion) {
        QFile::remove(TriedMarkerPath());
        return 0;
    }
    // Whoever can change the description chooses the program the user runs next.
    const platform::update::Authenticity trust =
        platform::update::authenticateDescription(url.toString(), reply.body, UpdatePublicKey(), options);
    if (!trust.taken) {
        CLogFile().Write(QStringLiteral("update %1 refused: %2").arg(versionText, trust.reason), 1);
        return kUpdateRefused;
    }
    QFile marker(TriedMarkerPath());
    if (atStartUp && marker.open(QIODevice::ReadOnly) && QString::fromUtf8(marker.readAll()) == versionText) {
        CLogFile().Write(QStringLiteral("update %1 was tried before: this version goes on").arg(versionText), 1);
        return 0;
    }

    const QString file0 = FindIniValue(lines, section, QStringLiteral("FILE_0"), QStringLiteral("1.0"), 256);
    // The caller ends the client on 1: without a running updater that would leave the user with
    // no client and no update.
    if (!QProcess::startDetached(updater, UpdaterArguments(versionText, oaServer, file0), GetModuleFolder()))
        return -1;
    platform::writeFileAtomically(TriedMarkerPath(), versionText.toUtf8(), 0644);
    return 1;
}

} // namespace

} // namespace CQNUtility
