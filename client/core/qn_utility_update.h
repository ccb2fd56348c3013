#pragma once

#include <QString>

namespace CQNUtility {

// A newer version was offered by a description that is not authenticated (signed with the key of
// setting.ini's "UpdatePublicKey", or, with no key set, fetched over https), or that the updater
// would refuse (a file without its SHA-256, a name outside the program folder). Nothing was started.
constexpr int kUpdateRefused = -2;

// The check at start-up: asks the OA web server for its update description ("<server>/vantrel/
// api/update/FILE_NAME/update.ini") and, when it offers a version newer than ours, starts the
// updater "QnUpdate" from the program folder, handing it the SHA-256 of the description checked
// here and our version. 1 when the updater was started (the caller then ends the client),
// kUpdateRefused (logged) when the offer was refused, else 0. Every failure (no writable
// updater, no server, no or a damaged description, an updater that could not be started) gives
// 0, and so does a version the updater was already started for: it did not bring that version, so
// starting it again would only end the client again.
int CheckForUpdate(const QString& oaServer, double clientVersion);
// The check the user asks for: as above, but -1 for a failure and a version tried before is
// offered again.
int CheckForUpdateOutcome(const QString& oaServer, double clientVersion);

// The updater's arguments for an offered version: "vantrelPro", the version text, the
// description's address and the file to start afterwards (the last part of FILE_0).
QStringList UpdaterArguments(const QString& versionText, const QString& oaServer, const QString& file0);

} // namespace CQNUtility
