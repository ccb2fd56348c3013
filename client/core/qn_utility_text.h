#pragma once

// Text helpers of the conversation, directory and shell code: cutting texts apart, formatting
// sizes, colours and times, turning web addresses and emoticon names in chat text into markup.
// All searches are case-sensitive and find the first occurrence at or after a position.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace CQNUtility {

// Appends every non-empty piece between separators; the list is not cleared first. Returns 1.
int SplitString(const QString& text, const QString& separator, QStringList& list);
// When the separator stands at a position p > 0: out = the first p characters, text keeps what
// follows the separator, result 1. Otherwise nothing changes and the result is 0.
int SplitAtFirst(QString& text, QChar separator, QString& out);
int ExtractBetween(const QString& text, const QString& begin, const QString& end, QString& out);
void CollectBetweenMarkers(const QString& text, const QString& begin, const QString& end, QStringList& list);
int FindContaining(const QStringList& list, const QString& text);

QString FormatFileSize(uint64_t bytes);
// COLORREF 0x00BBGGRR as "#rrggbb".
QString ColorToHex(uint32_t colorref);
QString FormatTime(int32_t secondsSince1970);
// "%Y-%m-%d  %H:%M:%S" (two blanks): the stamp of chat messages.
QString GetCurrentTimeText(const QDateTime& now = QDateTime::currentDateTime());
// The same time as digits only, for naming files.
QString GetTimeStampDigits(const QDateTime& now = QDateTime::currentDateTime());
template <typename... Args> void Trace(const char*, Args&&...) {}

bool IsValidUrl(const QString& text);
// Wraps each http, https or ftp address in <a href = ... target='_blank'>...</a>.
QString LinkifyUrls(const QString& text);

inline constexpr int kClassicEmoticonBase = 21100;
inline constexpr int kNewEmoticonBase = 21200;
int FindClassicEmoticon(const QString& name);
int FindNewEmoticon(const QString& name);
// Replaces the next begin+name+end at or after position by the emoticon's image tag (when the
// name is in the table of that base) and moves position past the end marker. Returns 0 when no
// further marked name exists; callers repeat until then.
int ReplaceEmoticonNames(QString& text, const QString& begin, const QString& end, int& position, int base);

} // namespace CQNUtility

// Local time as hour * 10000 + minute * 100 + second.
int GetTimeOfDayNumber(const QTime& now = QTime::currentTime());
