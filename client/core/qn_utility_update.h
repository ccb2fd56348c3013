#pragma once

#include <QString>

namespace CQNUtility {

// Asks the OA web server for its update description ("<server>/vantrel/api/update/FILE_NAME/
// update.ini") and, when it offers a version newer than ours, starts the updater "QnUpdate" from
// the program folder. 1 when the updater was started (the caller then ends the client), else 0.
// Every failure (no writable updater, no server, no or a damaged description, an updater that
// could not be started) gives 0.
int CheckForUpdate(const QString& oaServer, double clientVersion);
// The same check telling a failure apart: -1 failed (as above), 0 no newer version offered, 1 the
// updater was started.
int CheckForUpdateOutcome(const QString& oaServer, double clientVersion);

// The updater's arguments for an offered version: "vantrelPro", the version text, the
// description's address and the file to start afterwards (the last part of FILE_0).
QStringList UpdaterArguments(const QString& versionText, const QString& oaServer, const QString& file0);

} // namespace CQNUtility
