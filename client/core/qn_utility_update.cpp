#include "core/qn_utility_update.h"

#include "core/log_file.h"
#include "core/qn_utility_folders.h"
#include "core/qn_utility_language.h"
#include "platform/atomic_file.h"
#include "platform/detached_process.h"
#include "platform/http.h"
#include "platform/update_description.h"
#include "platform/update_signature.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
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
    const double offered = platform::update::versionNumber(versionText);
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
    // What the updater will refuse is refused here, before the client ends for it: otherwise the
    // user is left with an updater that installs nothing and must cancel it to get the client back.
    namespace upd = platform::update;
    const upd::Description description = upd::readDescription(reply.body, section, clientVersion);
    if (description.problem != upd::Description::Problem::None) {
        static const char* const why[] = {"", "the updater reads no version above ours",
                                          "a file is no plain name in the program folder, or named twice",
                                          "a file has no SHA-256"};
        CLogFile().Write(QStringLiteral("update %1 refused: %2 %3")
                             .arg(versionText, QString::fromLatin1(why[int(description.problem)]), description.path)
                             .trimmed(),
                         1);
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
    // The updater fetches update.ini again: it is to act on the one verified here, and to take
    // nothing that is not above this version.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(upd::kVerifiedDescriptionVariable), upd::descriptionDigest(reply.body));
    environment.insert(QString::fromLatin1(upd::kInstalledVersionVariable), QString::number(clientVersion, 'f', 0));
    // None of our descriptors: the updater waits for this client to end, and the browser engine's
    // processes end only when the last copy of their socket is closed.
    if (!platform::startDetachedProgram(
            {updater, UpdaterArguments(versionText, oaServer, file0), GetModuleFolder(), environment}))
        return -1;
    platform::writeFileAtomically(TriedMarkerPath(), versionText.toUtf8(), 0644);
    return 1;
}

} // namespace

} // namespace CQNUtility
