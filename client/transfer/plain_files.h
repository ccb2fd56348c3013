#pragma once

// File access for what a peer names: only plain files are opened, and a link, pipe or device
// found at a path is never followed or read, so a name chosen by someone else cannot make us
// write through a link or block on a pipe.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace PlainFiles {

enum class Links { Refuse, Follow };

// A descriptor of the plain file at the path (flags as for open(2), without O_CREAT), or -1.
// errno tells why; ENOTSUP-like refusals use EINVAL.
int Open(const QString& path, int flags, Links links = Links::Refuse);
// A new plain file at the path for writing (what was there, other than a folder, is removed
// first, never followed), or -1.
int Create(const QString& path);
// A new plain file at the path for writing only where nothing lies yet, or -1 (EEXIST when
// something, a link included, is there).
int CreateNew(const QString& path);
// Writes all bytes; false with errno set when the file system took fewer.
bool WriteAll(int fd, const char* data, size_t count, size_t* written = nullptr);
// The whole file into `out`, when it is a plain file of at most maxBytes.
bool ReadAll(const QString& path, QByteArray& out, qint64 maxBytes);
// Replaces what lies at the path with a new plain file holding the bytes.
bool WriteNew(const QString& path, const QByteArray& bytes);
// Renames from to to only when nothing lies at `to` (a link included); false with errno EEXIST
// when something does.
bool RenameNoReplace(const QByteArray& from, const QByteArray& to);
// Whether a plain file (not a link to one) lies at the path.
bool IsPlainFile(const QString& path);
// Removes a plain file or a link at the path; false when nothing of that kind was removed.
bool RemoveFileOrLink(const QString& path);
// Makes the folder's entry of the path (its name after a rename) outlast a power cut.
void KeepName(const QString& path);
// Makes the plain file at the path (a link is refused) and its name outlast a power cut; false when
// the disk refused.
bool KeepFile(const QString& path);
// Makes every folder below the path, the folder itself and its name outlast a power cut, and with
// `files` every plain file below it too (links are not followed); false when the disk refused.
bool KeepFolder(const QString& path, bool files);
// The length of the open file, or -1.
int64_t Length(int fd);
// The text of the last error (errno).
QString LastError();

} // namespace PlainFiles
