#pragma once

// Putting a set of downloaded files in place in the program folder so that a run killed at any
// point leaves the set wholly old or wholly new once finishInterruptedUpdate has run.
//
// The updater keeps a journal in the program folder while it works:
// - Download: the names whose "<name>.upg" files are being fetched. A killed run leaves only
//   unverified downloads behind; finishing deletes them and the old files stay.
// - Replace: every "<name>.upg" was verified. Each target is kept as "<name>.old" (a hard link,
//   so the target itself never goes missing) and the ".upg" is renamed over it. Finishing goes
//   forward: whatever was not yet renamed is renamed.
// - Rollback: a rename failed. Each ".old" is renamed back and a file that did not exist before
//   is removed; finishing goes on backwards.
// The ".old" files and the journal go when the set is done.

#include <QString>
#include <QStringList>
#include <functional>

namespace platform::update {

enum class Phase { Download, Replace, Rollback };

struct Entry {
    QString name;        // a plain file name inside the program folder
    bool existed = true; // the target was there before the update
};

struct Journal {
    Phase phase = Phase::Download;
    QList<Entry> entries;
};

// folder ends with "/".
QString journalPath(const QString& folder);
// Written whole or not at all (the old journal stays on failure).
bool writeJournal(const QString& folder, const Journal& journal);
// False when there is no journal or it cannot be read.
bool readJournal(const QString& folder, Journal* journal);

// A name the updater may write: not empty, no "/", not "." or "..", no control characters.
bool isPlainName(const QString& name);

// Removes the downloads of the entries (".upg" and the unfinished pieces beside it).
void discardDownloads(const QString& folder, const QList<Entry>& entries);

struct Outcome {
    bool ok = true;
    QString failedName; // the file whose rename failed
    QString error;
    QStringList changed; // names whose target now holds other bytes than before
};

// Renames every verified ".upg" over its target, keeping the old one as ".old"; on the first
// failure it writes the Rollback phase and restores every file. The journal must be in the
// Replace phase. Removes the ".old" files and the journal when the set is done.
Outcome replaceFiles(const QString& folder, const Journal& journal);

// Finishes what a killed run left in folder: forward in the Replace phase, back in the Rollback
// phase; unverified downloads are deleted. Without a journal nothing happens.
Outcome finishInterruptedUpdate(const QString& folder);

// Called at each step boundary of the replacement with the step's name; tests stop the process
// there. Not thread-safe: set it before any update runs.
void setStepHook(std::function<void(const char* step)> hook);
void reachedStep(const char* step);

} // namespace platform::update
