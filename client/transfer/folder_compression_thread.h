#pragma once

// Packs a folder into one archive before it is offered to a peer, and unpacks a received archive
// into its target folder, by running the outside archiver 7zz (found beside the program, else
// on the PATH) with an argument list. Success is the archiver's own verdict line on its output.
//
// Like the HTTP transfer thread it is a worker on its own thread: the owner creates it, sets the
// paths, calls Start, measures the folder and posts WM_FOLDER_COMPRESS or WM_FOLDER_EXTRACT
// carrying the window that wants the result (a QPointer<QObject> made with platform::makePayload;
// none: nothing is reported). WM_THREAD_STOP ends the thread, which then deletes the object.
//
// An archive whose entries name absolute paths, climb with "..", or are symbolic links is not
// unpacked at all, nor is one that unpacks to more than the archive limits allow (by its listing
// first, by what actually came out second). What is unpacked passes through a private folder
// inside the target from which only plain files and folders move on, each top entry under its
// own name or, when that is taken, the next free name by the received-files rule: a received
// archive decides nothing outside its target folder and changes nothing already in it, and a
// refused one leaves nothing behind. Both runs keep the archiver's output (or why it did not
// run) as output text.

#include "core/archive_limits.h"
#include "platform/messages.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>

class QThread;

inline constexpr uint32_t WM_FOLDER_COMPRESS = 1346;
inline constexpr uint32_t WM_FOLDER_EXTRACT = 1347;
// Results: wParam the thread object, lParam 1 success, 0 failure.
inline constexpr uint32_t WM_FOLDER_COMPRESSED = 1094;
inline constexpr uint32_t WM_FOLDER_EXTRACTED = 1095;

class CFolderCompressionThread : public platform::MessageObject {
public:
    static constexpr int kArchiverWaitMs = 3000000;
    static constexpr qint64 kPieceSize = 1023;

    // Why an archive was not unpacked, where the window words it itself.
    enum class Refusal { None, TooLarge, TooManyEntries };
    // What an archive unpacks to: the bytes of its files and its entries (files and folders).
    struct Contents {
        int64_t bytes = 0;
        int64_t entries = 0;
    };

    CFolderCompressionThread() = default;
    ~CFolderCompressionThread() override = default;

    static CFolderCompressionThread* CreateObject() { return new CFolderCompressionThread; }
    bool Start();
    QThread* Thread() const { return m_thread; }

    void SetArchivePath(const QString& path) { m_archivePath = path; }
    void SetFolderPath(const QString& path) { m_folderPath = path; }
    QString GetArchivePath() const { return m_archivePath; }
    QString GetFolderPath() const { return m_folderPath; }
    QString GetOutputText() const;
    void SetStartTime(int64_t time) { m_startTime = time; }
    int64_t GetStartTime() const { return m_startTime; }
    void SetCancel(int32_t cancel) { m_cancel.store(cancel); }
    // Unpacking holds the archive to these; the archive limits in use when the object was made.
    void SetLimits(const CQNUtility::ArchiveLimits& limits) { m_limits = limits; }
    CQNUtility::ArchiveLimits GetLimits() const { return m_limits; }
    // Set by the last Extract.
    Refusal GetRefusal() const;

    // The sum of the sizes of every file below the folder path.
    void MeasureFolder(int64_t& total) const;

    // 1 when the archiver said "Everything is Ok" and ended in time (and, unpacking, everything
    // unpacked is in the folder).
    int Compress();
    int Extract();

    // The archiver's path: 7zz beside the program, else the one on the PATH; empty when none.
    static QString FindArchiver();
    // For tests: run this program instead.
    void SetArchiverProgram(const QString& program) { m_archiver = program; }

    // What packing hands the archiver: the entries a folder send would carry (plain files and
    // folders, never a link, pipe or device) by their archive paths, the sent folder's name
    // first ("docs/a.txt"); folders with nothing listed below them are listed themselves, each
    // with an exclusion of whatever lies in it, since the archiver adds a listed folder's
    // contents (and follows links there). Names the archiver's list cannot carry unchanged
    // (wildcards, line breaks, trailing blanks) are left out and named in leftOut.
    struct PackList {
        QStringList names;
        QStringList excluded;
        QStringList leftOut;
    };
    static PackList PackListOf(const QString& folder);
    // The argument lists the archiver is started with; packing runs in the folder's parent with
    // the list and exclusion files (none when empty). Links that appear after the scan are stored as links, never
    // followed.
    QStringList CompressArguments(const QString& listFile, const QString& excludeFile) const;
    // Unpacking into another folder than the folder path when one is given.
    QStringList ExtractArguments(const QString& into = {}) const;
    // Whether every entry of a listing ("7zz l -slt") stays inside the folder it is unpacked
    // into: no absolute path, no ".." step, no symbolic link.
    static bool ListingIsSafe(const QString& listing);
    // What a listing ("7zz l -slt") says its archive unpacks to.
    static Contents ListingContents(const QString& listing);
    static Refusal CheckLimits(const Contents& contents, const CQNUtility::ArchiveLimits& limits);

    // Moves every entry directly below from into to, under its own name or, when something of
    // that name is there (a link too), under the next free one: nothing in to is replaced or
    // merged into. All or nothing: when anything below from is not a plain file or folder, or the
    // whole passes the limits (refusal says which), or a move fails, nothing stays moved. Never
    // follows a link.
    static bool MoveIntoFolder(const QString& from, const QString& to, const CQNUtility::ArchiveLimits& limits,
                               Refusal* refusal = nullptr);

protected:
    intptr_t onMessage(platform::Message& message) override;

private:
    // Runs the archiver to its end (or until cancelled when cancellable); the output read and
    // whether it started.
    bool RunArchiver(const QStringList& arguments, bool cancellable, QString& output, bool& finished,
                     const QString& workingDirectory = {});
    QString Archiver() const;

    QString m_archivePath;
    QString m_folderPath;
    mutable std::mutex m_lock;
    QString m_outputText;
    int64_t m_startTime = 0;
    std::atomic<int32_t> m_cancel{0};
    CQNUtility::ArchiveLimits m_limits = CQNUtility::GetArchiveLimits();
    Refusal m_refusal = Refusal::None;
    QString m_archiver;
    QThread* m_thread = nullptr;
};
