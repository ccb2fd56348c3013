/*
 * Replaces a set of files in a folder so that a process killed midway can be taken up again from a
 * journal. replaceFiles renames each ".upg" over its target and keeps the old file as ".old"; a
 * failure hands over to rollBack, which records its own phase before undoing anything.
 * finishInterruptedUpdate reads the journal and continues by its phase. The journal goes last,
 * because it is what a later start finds the work by. Folder strings must end in a slash, since
 * names are appended to them directly.
 */
#include "platform/update_journal.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::update {
namespace {

const QByteArray kHeader = QByteArrayLiteral("vantrel update journal");

std::function<void(const char*)>& stepHook() {
    static std::function<void(const char*)> hook;
    return hook;
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// lstat does not follow links, so a symbolic link counts as present even when its destination is
// gone.
bool exists(const QString& path) {
    struct stat st;
    return ::lstat(encoded(path).constData(), &st) == 0;
}

QString errorText(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Keeps the target's bytes under "<name>.old" without ever leaving the target missing. A file
// system without hard links gets a copy.
bool keepOld(const QString& target, const QString& old) {
    ::unlink(encoded(old).constData());
    // The old name is cleared first because link refuses one that exists, and so does QFile::copy.
    // Renaming over the target later replaces only its directory entry, so the link keeps the old
    // bytes.
    if (::link(encoded(target).constData(), encoded(old).constData()) == 0)
        return true;
    return QFile::copy(target, old);
}

// A file renamed forward in this call and back again holds the bytes it had at the start.
void toggleChanged(Outcome& outcome, const QString& name) {
    // removeAll returns how many it removed; none means this call had not changed the file, as
    // when a rollback is resumed.
    if (!outcome.changed.removeAll(name))
        outcome.changed.append(name);
}

// Works out each entry's state from the files on disk, so it can be repeated: ".upg" present means
// untouched, absent means renamed or already undone. Entries that fail are skipped and the others
// still restored.
Outcome rollBack(const QString& folder, Journal journal, Outcome outcome) {
    outcome.ok = false;
    if (journal.phase != Phase::Rollback) {
        journal.phase = Phase::Rollback;
        // Without the record a killed rollback would be finished forwards.
        if (!writeJournal(folder, journal)) {
            outcome.error += QStringLiteral("; cannot record the rollback");
            return outcome;
        }
        reachedStep("rollback-journal");
    }
    bool restored = true;
    for (const Entry& e : journal.entries) {
        const QString target = folder + e.name;
        const QString upg = target + QStringLiteral(".upg");
        const QString old = target + QStringLiteral(".old");
        if (exists(upg)) {
            // Never renamed: the target is still the old file and ".old" at most a link to it.
            ::unlink(encoded(upg).constData());
            ::unlink(encoded(old).constData());
        } else if (e.existed) {
            // An earlier, interrupted rollback may have put this file back already, leaving no
            // ".old".
            if (exists(old)) {
                if (::rename(encoded(old).constData(), encoded(target).constData()) != 0) {
                    outcome.error += QStringLiteral("; ") + errorText("cannot restore", target);
                    restored = false;
                    continue;
                }
                toggleChanged(outcome, e.name);
            }
        } else if (exists(target)) {
            if (::unlink(encoded(target).constData()) != 0) {
                outcome.error += QStringLiteral("; ") + errorText("cannot remove", target);
                restored = false;
                continue;
            }
            toggleChanged(outcome, e.name);
        }
        reachedStep("restored");
    }
    // A journal kept after a failed restore lets the next start try again.
    if (restored)
        QFile::remove(journalPath(folder));
    return outcome;
}

} // namespace

QString journalPath(const QString& folder) {
    return folder + QStringLiteral("update.journal");
}

bool isPlainName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // A line break in a name would split its journal line, and a slash could lead out of the
    // folder.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

bool writeJournal(const QString& folder, const Journal& journal) {
    QByteArray text = kHeader + '\n';
    text += journal.phase == Phase::Download  ? "phase download\n"
            : journal.phase == Phase::Replace ? "phase replace\n"
                                              : "phase rollback\n";
    // One line for each file: "+app.bin" existed before the update, "-new.bin" did not. A refused
    // name returns before anything is written.
    for (const Entry& e : journal.entries) {
        if (!isPlainName(e.name))
            return false;
        text += (e.existed ? '+' : '-') + e.name.toUtf8() + '\n';
    }
    return writeFileAtomically(journalPath(folder), text, 0644);
}

bool readJournal(const QString& folder, Journal* journal) {
    QFile file(journalPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 2 || lines.at(0) != kHeader)
        return false;
    // Filled apart from the caller's journal, which stays untouched unless every line is accepted.
    Journal j;
    if (lines.at(1) == "phase download")
        j.phase = Phase::Download;
    else if (lines.at(1) == "phase replace")
        j.phase = Phase::Replace;
    else if (lines.at(1) == "phase rollback")
        j.phase = Phase::Rollback;
    else
        return false;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        Entry e{QString::fromUtf8(line.mid(1)), line.at(0) == '+'};
        if ((line.at(0) != '+' && line.at(0) != '-') || !isPlainName(e.name))
            return false;
        j.entries.append(e);
    }
    *journal = j;
    return true;
}

void discardDownloads(const QString& folder, const QList<Entry>& entries) {
    QDir dir(folder);
    for (const Entry& e : entries) {
        if (!isPlainName(e.name))
            continue;
        QFile::remove(folder + e.name + QStringLiteral(".upg"));
        // What a download killed before its end left beside it.
        for (const QString& piece : dir.entryList({e.name + QStringLiteral(".upg.*.part")}, QDir::Files | QDir::Hidden))
            QFile::remove(folder + piece);
    }
}

Outcome replaceFiles(const QString& folder, const Journal& journal) {
    Outcome outcome;
    for (const Entry& e : journal.entries) {
        const QString target = folder + e.name;
        const QString upg = target + QStringLiteral(".upg");
        // Gone means renamed already: every ".upg" was there when the journal was written.
        if (!exists(upg))
            continue;
        if (e.existed && exists(target)) {
            if (!keepOld(target, target + QStringLiteral(".old"))) {
                outcome.failedName = e.name;
                outcome.error = errorText("cannot keep the old file of", target);
                return rollBack(folder, journal, outcome);
            }
            reachedStep("kept-old");
        }
        // rename replaces the target in one step, so a kill leaves either the old file or the new
        // one under its name.
        if (::rename(encoded(upg).constData(), encoded(target).constData()) != 0) {
            outcome.failedName = e.name;
            outcome.error = errorText("cannot rename over", target);
            return rollBack(folder, journal, outcome);
        }
        outcome.changed.append(e.name);
        reachedStep("renamed");
    }
    // The old files go only after the last rename, since until then a failure can still be rolled
    // back. If killed here, the next run finds no ".upg", passes through the loop above and
    // finishes the removal.
    for (const Entry& e : journal.entries) {
        QFile::remove(folder + e.name + QStringLiteral(".old"));
        reachedStep("old-removed");
    }
    QFile::remove(journalPath(folder));
    return outcome;
}

Outcome finishInterruptedUpdate(const QString& folder) {
    Journal journal;
    if (!readJournal(folder, &journal))
        return {};
    switch (journal.phase) {
    // This phase is undone by dropping the downloads; the targets are left alone.
    case Phase::Download:
        discardDownloads(folder, journal.entries);
        QFile::remove(journalPath(folder));
        return {};
    case Phase::Replace:
        return replaceFiles(folder, journal);
    case Phase::Rollback:
        // The phase is already recorded, so rollBack goes straight to the files; the result is
        // never ok.
        return rollBack(folder, journal, {});
    }
    return {};
}

void setStepHook(std::function<void(const char*)> hook) {
    stepHook() = std::move(hook);
}

void reachedStep(const char* step) {
    // Called after a step has taken effect; without a hook nothing happens.
    if (const auto& hook = stepHook())
        hook(step);
}

} // namespace platform::update
