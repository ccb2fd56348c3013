/*
 * Packs a folder into an archive or unpacks one by running 7zz as a child process, one job at a
 * time on the worker's own thread. A request message runs Compress or Extract to its end inside
 * the handler, and only then is the result posted, so the output text and refusal are already set
 * when the requester reads them. Those two fields are shared under m_lock, and cancelling goes
 * through an atomic; paths and limits have no lock and must be set before the request is posted.
 * Unpacking goes listing, checks, staging folder, measuring, then renaming into the target.
 */
#include "transfer/folder_compression_thread.h"

#include "core/app_messages.h"
#include "core/log_file.h"
#include "core/path_helper.h"
#include "core/qn_utility_folders.h"
#include "transfer/file_item.h"
#include "transfer/file_send_core.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <limits>

namespace {

// Success hangs on finding this text anywhere in the archiver's output; RunArchiver does not look
// at the exit code.
const QString kVerdict = QStringLiteral("Everything is Ok");

// Whether a path from an archive would leave the folder it is unpacked into.
bool EscapesFolder(const QString& path) {
    // A leading separator of either kind makes the path absolute, whichever platform the archive
    // came from.
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return true;
    // Catches drive paths such as "C:\x" and also "C:x", which has no separator after the colon.
    if (path.size() >= 2 && path[1] == QLatin1Char(':'))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList steps = path.split(separators);
    // Whole steps are compared, so "a/../b" and "a\..\b" are caught while a name such as "a..b"
    // passes.
    return steps.contains(QStringLiteral(".."));
}

// Hidden brings in dot files, and System brings in pipes, sockets, devices and broken links.
// Without them MoveIntoFolder would not see such entries in its walk and would carry them along
// inside a renamed folder.
constexpr QDir::Filters kEverything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Sizes from outside may be absurd: the sum stops at the largest number rather than wrapping.
int64_t addSize(int64_t total, uint64_t size) {
    // Expects total to be zero or more, so the subtraction cannot overflow. With total 10 below
    // the maximum and size 20, room is 10 and the result is the maximum.
    const auto room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - total);
    return size > room ? std::numeric_limits<int64_t>::max() : total + static_cast<int64_t>(size);
}

} // namespace

bool CFolderCompressionThread::Start() {
    // m_thread is never reset, so an object can be started only once; later calls return false and
    // change nothing.
    if (m_thread)
        return false;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("CFolderCompressionThread"));
    moveToThread(m_thread);
    // The object lives in the worker thread, so its deferred deletion is carried out as that
    // thread finishes. The owner must not use the pointer once it has asked for the stop.
    QObject::connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
    return true;
}

intptr_t CFolderCompressionThread::onMessage(platform::Message& message) {
    switch (message.msg) {
    case WM_FOLDER_COMPRESS:
    case WM_FOLDER_EXTRACT: {
        // Held as a QPointer because a run can take long: if the window is destroyed meanwhile,
        // this turns null and no result is posted.
        QPointer<QObject> requester;
        if (auto* window = message.valueAs<QPointer<QObject>>())
            requester = *window;
        const bool compress = message.msg == WM_FOLDER_COMPRESS;
        const int result = compress ? Compress() : Extract();
        if (requester)
            platform::postMessage(requester, compress ? WM_FOLDER_COMPRESSED : WM_FOLDER_EXTRACTED,
                                  reinterpret_cast<uintptr_t>(this), result);
        break;
    }
    case WM_THREAD_STOP:
        // Does nothing unless handled on the worker thread. A stop posted during a job is handled
        // only after that job has returned, so it does not interrupt it.
        if (QThread::currentThread() == m_thread)
            m_thread->quit();
        break;
    default:
        break;
    }
    return 0;
}

QString CFolderCompressionThread::GetOutputText() const {
    // The text is copied under the lock because the worker may be replacing it while another
    // thread asks.
    std::lock_guard lock(m_lock);
    return m_outputText;
}

CFolderCompressionThread::Refusal CFolderCompressionThread::GetRefusal() const {
    std::lock_guard lock(m_lock);
    return m_refusal;
}

void CFolderCompressionThread::MeasureFolder(int64_t& total) const {
    int count = 0;
    total = 0;
    CQNUtility::ListFilesRecursive(m_folderPath, count, total);
}

QString CFolderCompressionThread::FindArchiver() {
    const QString beside = QDir(CQNUtility::GetModuleFolder()).filePath(QStringLiteral("7zz"));
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

QString CFolderCompressionThread::Archiver() const {
    return m_archiver.isEmpty() ? FindArchiver() : m_archiver;
}

QStringList CFolderCompressionThread::CompressArguments(const QString& listFile, const QString& excludeFile) const {
    // The list file is read as UTF-8, matching what Compress writes. The "@" is joined to the file
    // name so that it is taken as a list of names rather than as a name itself.
    QStringList arguments{QStringLiteral("a"), m_archivePath, QStringLiteral("-scsUTF-8"), QStringLiteral("-snl"),
                          QLatin1Char('@') + listFile};
    if (!excludeFile.isEmpty())
        arguments << QStringLiteral("-x@") + excludeFile;
    return arguments;
}

CFolderCompressionThread::PackList CFolderCompressionThread::PackListOf(const QString& folder) {
    PackList list;
    // Cleaning drops a trailing slash; without it "/home/u/docs/" would give an empty file name
    // instead of "docs".
    const QString root = QDir::cleanPath(folder);
    const QString top = QFileInfo(root).fileName();
    // The list's lines are patterns: "*" and "?" match other names, and line ends and trailing
    // blanks do not survive reading.
    const auto listable = [](const QString& path) {
        return !path.contains(QLatin1Char('*')) && !path.contains(QLatin1Char('?')) &&
               !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) &&
               !path.endsWith(QLatin1Char(' ')) && !path.endsWith(QLatin1Char('\t'));
    };
    // The top name starts every line, so one that cannot be listed spoils them all. The file
    // system root, whose name is empty, ends here too; names then stays empty, which Compress
    // reports as a folder that cannot be packed.
    if (top.isEmpty() || !listable(top)) {
        list.leftOut << root;
        return list;
    }
    ChilrenFileItemArray entries;
    ScanFolderEntries(entries, root, root);
    QStringList folders;
    QSet<QString> parents;
    for (int i = 0; i < entries.GetCount(); ++i) {
        const FolderChildrenItem* entry = entries.GetAt(i);
        // No separator is added here, so the relative directory has to bring its own. Backslashes
        // become slashes because the parent search below splits on slashes alone.
        const QString path =
            top + QString(entry->GetRelativeDir()).replace(QLatin1Char('\\'), QLatin1Char('/')) + entry->GetName();
        if (!listable(path)) {
            list.leftOut << path;
            continue;
        }
        if (entry->IsFolder()) {
            folders << path;
            continue;
        }
        list.names << path;
        // Marks every folder above the file: "docs/a/b.txt" gives "docs/a" and "docs". Stopping at
        // 0 also keeps the next search from getting -1 as its start, which would mean the end of
        // the string again.
        for (qsizetype at = path.lastIndexOf(QLatin1Char('/')); at > 0; at = path.lastIndexOf(QLatin1Char('/'), at - 1))
            parents.insert(path.left(at));
    }
    // Folders mark their parents too. With "docs/x/y" holding nothing, "docs/x" counts as a parent
    // and only "docs/x/y" gets a line of its own.
    for (const QString& path : folders) {
        for (qsizetype at = path.lastIndexOf(QLatin1Char('/')); at > 0; at = path.lastIndexOf(QLatin1Char('/'), at - 1))
            parents.insert(path.left(at));
    }
    for (const QString& path : folders)
        if (!parents.contains(path)) {
            list.names << path;
            list.excluded << path + QStringLiteral("/*");
        }
    // Nothing was found that can be listed, so the top folder goes in alone and the archive still
    // holds it as an empty folder.
    if (list.names.isEmpty()) {
        list.names << top;
        list.excluded << top + QStringLiteral("/*");
    }
    return list;
}

QStringList CFolderCompressionThread::ExtractArguments(const QString& into) const {
    // "-o" takes its folder without a space between. "-y" answers the archiver's questions in
    // advance, since RunArchiver gives it no input to read answers from.
    return {QStringLiteral("x"), m_archivePath, QStringLiteral("-o") + (into.isEmpty() ? m_folderPath : into),
            QStringLiteral("-y")};
}

bool CFolderCompressionThread::ListingIsSafe(const QString& listing) {
    // Matches a Unix mode string that begins with the link type, such as "lrwxrwxrwx", standing
    // alone or between blanks within the attributes.
    static const QRegularExpression linkMode(QStringLiteral("(^|\\s)l[-rwxsStT]{9}(\\s|$)"));
    // Every line of a technical listing is "Key = value"; anything else is part of a name that
    // holds a line break, which could hide a step such as "/../" from the checks below.
    static const QRegularExpression field(QStringLiteral("^[A-Za-z][A-Za-z ]* =( |$)"));
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!field.match(line).hasMatch())
            return false;
        if (line.startsWith(QLatin1String("Path = "))) {
            if (EscapesFolder(line.mid(7)))
                return false;
        } else if (line.startsWith(QLatin1String("Symbolic Link = ")) ||
                   line.startsWith(QLatin1String("Hard Link = "))) {
            // The field may be present with no value; only an entry that really names a link
            // target is refused.
            if (!line.section(QLatin1String(" = "), 1).isEmpty())
                return false;
        } else if (line.startsWith(QLatin1String("Attributes = "))) {
            if (linkMode.match(line.mid(13)).hasMatch())
                return false;
        }
    }
    return true;
}

CFolderCompressionThread::Contents CFolderCompressionThread::ListingContents(const QString& listing) {
    Contents contents;
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Each entry has one path line, so folders count as well. Lines such as "Packed Size = "
        // do not match the size prefix: sizes 1200 and 300 add up to 1500 however well they were
        // packed.
        if (line.startsWith(QLatin1String("Path = ")))
            ++contents.entries;
        else if (line.startsWith(QLatin1String("Size = ")))
            // An unknown size (empty) counts as nothing here; what comes out is measured again.
            contents.bytes = addSize(contents.bytes, line.mid(7).trimmed().toULongLong());
    }
    return contents;
}

CFolderCompressionThread::Refusal CFolderCompressionThread::CheckLimits(const Contents& contents,
                                                                        const CQNUtility::ArchiveLimits& limits) {
    // Reaching a limit exactly is allowed. Entries are compared first, so an archive that passes
    // both limits is reported as TooManyEntries.
    if (contents.entries > limits.maxEntries)
        return Refusal::TooManyEntries;
    if (contents.bytes > limits.maxBytes)
        return Refusal::TooLarge;
    return Refusal::None;
}

bool CFolderCompressionThread::MoveIntoFolder(const QString& from, const QString& to,
                                              const CQNUtility::ArchiveLimits& limits, Refusal* refusal) {
    if (refusal)
        *refusal = Refusal::None;
    // Measured before anything moves, in case the listing lied about what the archiver would make.
    Contents contents;
    QDirIterator walk(from, kEverything, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        // isFile and isDir look through a link at its target, so the link test has to come first.
        // The walk does not descend into linked folders.
        const QFileInfo entry = walk.fileInfo();
        // Links and special files never move on: they could point, or let writes go, elsewhere.
        if (entry.isSymLink() || !(entry.isDir() || entry.isFile()))
            return false;
        ++contents.entries;
        if (entry.isFile())
            contents.bytes = addSize(contents.bytes, static_cast<uint64_t>(entry.size()));
        // Checked after each entry, so the walk ends at the first one over a limit instead of
        // measuring the rest.
        if (const Refusal why = CheckLimits(contents, limits); why != Refusal::None) {
            if (refusal)
                *refusal = why;
            return false;
        }
    }
    // A received ".bashrc" or "docs" must not replace or fill up the user's own.
    QList<QPair<QString, QString>> moved;
    // Only the top entries are renamed; whatever lies below a folder travels with it.
    const QFileInfoList entries = QDir(from).entryInfoList(kEverything);
    for (const QFileInfo& entry : entries) {
        const QString target = CPathHelper::MakeUniqueFileName(QDir(to).filePath(entry.fileName()));
        // Renaming never replaces: a name taken meanwhile fails here rather than being overwritten.
        if (!QFile::rename(entry.filePath(), target)) {
            // Undone from the last move to the first, putting the entries back into the staging
            // folder, which Extract then removes with its contents.
            for (auto back = moved.crbegin(); back != moved.crend(); ++back)
                QFile::rename(back->second, back->first);
            return false;
        }
        moved.append({entry.filePath(), target});
    }
    return true;
}

// Returns whether the program started; finished becomes true only when the verdict was seen and
// the process ended. A cancelled or failed run therefore returns true with finished false, and
// callers must test both.
bool CFolderCompressionThread::RunArchiver(const QStringList& arguments, bool cancellable, QString& output,
                                           bool& finished, const QString& workingDirectory) {
    finished = false;
    const QString program = Archiver();
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // An archiver that asks something reads end of input at once instead of waiting for an answer
    // nobody can give.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return false;
    // Kept across reads because a piece of kPieceSize bytes may end in the middle of a character;
    // the decoder holds the first bytes until the rest arrive.
    QStringDecoder decode(QStringDecoder::System);
    for (;;) {
        if (process.bytesAvailable() > 0) {
            const QByteArray piece = process.read(kPieceSize);
            if (cancellable && m_cancel.load()) {
                process.kill();
                process.waitForFinished(5000);
                return true;
            }
            output += decode(piece);
            continue;
        }
        // Tested only when no bytes are left to read, so the last output of an ended process,
        // often the verdict, is not lost.
        if (process.state() == QProcess::NotRunning)
            break;
        // The wait is short so that a cancel is noticed within about 200 ms even when the archiver
        // prints nothing.
        if (!process.waitForReadyRead(200) && process.state() != QProcess::NotRunning) {
            // A silent archiver still hears a cancel; one that has given its verdict is let finish.
            if (cancellable && m_cancel.load() && !output.contains(kVerdict)) {
                process.kill();
                process.waitForFinished(5000);
                return true;
            }
        }
    }
    output += decode(QByteArray());
    if (!output.contains(kVerdict))
        return true;
    finished = process.state() == QProcess::NotRunning || process.waitForFinished(kArchiverWaitMs);
    return true;
}

int CFolderCompressionThread::Compress() {
    // Packing the folder by its path would let the archiver follow the links inside it: it gets
    // exactly the entries a send of the folder would carry.
    const PackList list = PackListOf(m_folderPath);
    if (!list.leftOut.isEmpty())
        CLogFile().Write(QStringLiteral("Not packed (no plain file or folder, or a name the archiver would read "
                                        "otherwise): ") +
                             list.leftOut.join(QStringLiteral(", ")),
                         3);
    QString output;
    bool finished = false;
    bool started = false;
    QTemporaryFile listFile(QDir::temp().filePath(QStringLiteral("pack-list-XXXXXX")));
    QTemporaryFile excludeFile(QDir::temp().filePath(QStringLiteral("pack-exclude-XXXXXX")));
    // Both temporary files must outlive the run, since the archiver opens them by name; they are
    // removed when this function returns.
    if (!list.names.isEmpty() && listFile.open() && excludeFile.open()) {
        listFile.write((list.names.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        excludeFile.write((list.excluded.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Another process reads these files, so text still in Qt's buffers would be missing from
        // the lists.
        listFile.flush();
        excludeFile.flush();
        // Runs in the parent folder because the listed names begin with the folder's own name: for
        // "/home/u/docs" it runs in "/home/u", where "docs/a.txt" resolves.
        started = RunArchiver(
            CompressArguments(listFile.fileName(), list.excluded.isEmpty() ? QString() : excludeFile.fileName()), true,
            output, finished, QFileInfo(QDir::cleanPath(m_folderPath)).absolutePath());
    }
    {
        std::lock_guard lock(m_lock);
        m_outputText = started                ? output
                       : list.names.isEmpty() ? QStringLiteral("无法打包此文件夹！")
                                              : QStringLiteral("创建7ZIP子进程失败！");
    }
    return started && finished && output.contains(kVerdict) ? 1 : 0;
}

int CFolderCompressionThread::Extract() {
    {
        // Clears the last run's reason, so that a failure of another kind is not shown as a passed
        // limit.
        std::lock_guard lock(m_lock);
        m_refusal = Refusal::None;
    }
    // Stores the reason as output text and returns 0, so a failing step can return its result
    // directly.
    auto fail = [this](const QString& why) {
        std::lock_guard lock(m_lock);
        m_outputText = why;
        return 0;
    };
    // Looked at first, so that an archive that would reach outside the folder writes nothing.
    const QString program = Archiver();
    if (program.isEmpty())
        return fail(QStringLiteral("创建7ZIP子进程失败！"));
    QString listing;
    bool listed = false;
    {
        QProcess list;
        // Kept apart so that a warning on the error channel does not get into the listing, where
        // ListingIsSafe would refuse it for not being a "Key = value" line.
        list.setProcessChannelMode(QProcess::SeparateChannels);
        list.setStandardInputFile(QProcess::nullDevice());
        list.start(program, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), m_archivePath},
                   QIODevice::ReadOnly);
        if (!list.waitForStarted())
            return fail(QStringLiteral("创建7ZIP子进程失败！"));
        // Waits up to 50 minutes. A timeout, a crash or a nonzero exit code all end the job, with
        // whatever the archiver said as the reason.
        if (list.waitForFinished(kArchiverWaitMs) && list.exitStatus() == QProcess::NormalExit &&
            list.exitCode() == 0) {
            listing = QString::fromUtf8(list.readAllStandardOutput());
            listed = true;
        } else {
            const QString said = QString::fromUtf8(list.readAllStandardError() + list.readAllStandardOutput());
            return fail(said.trimmed().isEmpty() ? QStringLiteral("无法读取压缩包！") : said);
        }
    }
    if (!listed || !ListingIsSafe(listing))
        return fail(QStringLiteral("压缩包中有指向文件夹以外的项目，未解压！"));
    // Serves both limit checks, the one on the listing and the one on the unpacked files. Unlike
    // fail it also sets m_refusal, which lets the window word the reason itself.
    auto refuse = [&](Refusal why) {
        const QString text = QStringLiteral("压缩包解压后超过上限（%1 字节，%2 个项目），未解压！")
                                 .arg(m_limits.maxBytes)
                                 .arg(m_limits.maxEntries);
        // A refused archive must be explainable later, also when no window showed why.
        CLogFile().Write(m_archivePath + QStringLiteral(": ") + text, 3);
        std::lock_guard lock(m_lock);
        m_refusal = why;
        m_outputText = text;
        return 0;
    };
    if (const Refusal why = CheckLimits(ListingContents(listing), m_limits); why != Refusal::None)
        return refuse(why);

    // Unpacked first into a private folder of the target, from which only plain files and
    // folders move on: whatever the archiver makes of an entry, nothing lands outside.
    if (!QDir().mkpath(m_folderPath))
        return fail(QStringLiteral("无法创建文件夹！"));
    // Lying inside the target, it normally shares its file system, so the final moves are plain
    // renames. It is deleted with whatever is left in it on every return below.
    QTemporaryDir staging(QDir(m_folderPath).filePath(QStringLiteral(".unpacking-XXXXXX")));
    if (!staging.isValid())
        return fail(QStringLiteral("无法创建文件夹！"));
    QString output;
    bool finished = false;
    // Not cancellable: SetCancel has no effect on unpacking.
    const bool started = RunArchiver(ExtractArguments(staging.path()), false, output, finished);
    {
        // Stored before the verdict is checked, so a failed run still leaves the archiver's own
        // words to show.
        std::lock_guard lock(m_lock);
        m_outputText = started ? output : QStringLiteral("创建7ZIP子进程失败！");
    }
    if (!started || !finished || !output.contains(kVerdict))
        return 0;
    Refusal why = Refusal::None;
    if (!MoveIntoFolder(staging.path(), m_folderPath, m_limits, &why)) {
        if (why != Refusal::None)
            return refuse(why);
        // No limit was passed, so a link, a special file or a failed rename stopped the move. The
        // note is added after the archiver's output, which by itself would read as a success.
        std::lock_guard lock(m_lock);
        m_outputText += QStringLiteral("\n有项目未能放入文件夹！");
        return 0;
    }
    return 1;
}
