/*
 * Cuts strings at separators and markers, formats numbers and times, and puts HTML into chat text.
 * The functions keep no state between calls; they share only constant tables and compiled
 * patterns. ExtractBetween and CollectBetweenMarkers rest on the same marker search, while
 * ReplaceEmoticonNames does its own and carries its progress in the caller's position. An
 * emoticon's place in its table plus the table's base is the image number written into the text,
 * so the order of the names is part of the output.
 */
#include "core/qn_utility_text.h"

#include <QRegularExpression>
#include <array>

namespace CQNUtility {

int SplitString(const QString& text, const QString& separator, QStringList& list) {
    list.append(text.split(separator, Qt::SkipEmptyParts));
    return 1;
}

// out must not be the same string as text: it is written first, and the rest is then cut from
// text.
int SplitAtFirst(QString& text, QChar separator, QString& out) {
    const qsizetype p = text.indexOf(separator);
    if (p <= 0)
        return 0;
    out = text.left(p);
    text = text.mid(p + 1);
    return 1;
}

namespace {
// The piece between the first begin marker at or after from and the first end marker after it.
bool pieceBetween(const QString& text, const QString& begin, const QString& end, qsizetype from, qsizetype& b,
                  qsizetype& e, QString& piece) {
    b = text.indexOf(begin, from);
    // The search starts at the begin marker itself, so the two markers must differ: equal ones
    // give e == b and count as not found.
    e = text.indexOf(end, b >= 0 ? b : from);
    if (b < 0 || e < 0 || b >= e)
        return false;
    const qsizetype start = b + begin.size();
    piece = start < e ? text.mid(start, e - start) : QString();
    return true;
}
} // namespace

// An empty piece between the markers still returns 1 and empties out; without a pair of markers
// out keeps its value.
int ExtractBetween(const QString& text, const QString& begin, const QString& end, QString& out) {
    qsizetype b, e;
    QString piece;
    if (!pieceBetween(text, begin, end, 0, b, e, piece))
        return 0;
    out = piece;
    return 1;
}

void CollectBetweenMarkers(const QString& text, const QString& begin, const QString& end, QStringList& list) {
    list.clear();
    qsizetype from = 0;
    qsizetype lastEnd = -1;
    for (;;) {
        qsizetype b, e;
        QString piece;
        // Each round needs a begin marker beyond the last end marker, which also makes the loop
        // finish. In "[a][b]" the first end is at 2 and the next begin at 3, so both pieces are
        // collected.
        if (!pieceBetween(text, begin, end, from, b, e, piece) || b <= lastEnd)
            break;
        if (!piece.isEmpty())
            list.append(piece);
        lastEnd = e;
        from = e;
    }
}

// An empty text is contained in every string, so it finds index 0 of a list that is not empty.
int FindContaining(const QStringList& list, const QString& text) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].contains(text))
            return int(i);
    return -1;
}

// The unit is chosen before rounding: 1536 gives "1.50KB", but 1048575 is still below the megabyte
// limit and gives "1024.00KB".
QString FormatFileSize(uint64_t bytes) {
    if (bytes >= 1048576)
        return QString::asprintf("%.2fMB", double(bytes) / 1048576.0);
    if (bytes >= 1024)
        return QString::asprintf("%.2fKB", double(bytes) / 1024.0);
    return QString::asprintf("%.2fB", double(bytes));
}

// Red is the lowest byte, so the bytes come out in reverse: 0x00FF8000 becomes "#0080ff". The top
// byte is ignored.
QString ColorToHex(uint32_t colorref) {
    return QString::asprintf("#%02x%02x%02x", colorref & 0xff, (colorref >> 8) & 0xff, (colorref >> 16) & 0xff);
}

QString FormatTime(int32_t secondsSince1970) {
    return QDateTime::fromSecsSinceEpoch(secondsSince1970).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString GetCurrentTimeText(const QDateTime& now) {
    return now.toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss"));
}

// Separators turn into digits rather than vanish: 07:08:09 becomes "07608609". With a four-digit
// year the result has 18 digits and sorts by time; two calls within one second give the same text.
QString GetTimeStampDigits(const QDateTime& now) {
    QString text = GetCurrentTimeText(now);
    text.replace(QLatin1Char('/'), QLatin1Char('1'));
    text.remove(QLatin1Char(' '));
    text.replace(QLatin1Char('-'), QLatin1Char('2'));
    text.replace(QLatin1Char(':'), QLatin1Char('6'));
    return text;
}

bool IsValidUrl(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]+://[A-Za-z0-9\\-_]+\\.[A-Za-z0-9\\-_%&?/.=]+$"));
    QString url = text;
    if (url.left(8).indexOf(QStringLiteral("://")) <= 0)
        url.prepend(QStringLiteral("http://"));
    return pattern.match(url).hasMatch();
}

// Meant for text not yet linked: an address inside a finished link matches again and would be
// wrapped a second time.
QString LinkifyUrls(const QString& text) {
    // CJK ideographs U+4E00..U+9FA5 belong to an address, so Chinese text right after one is
    // part of the link.
    static const QRegularExpression pattern(
        QStringLiteral("((http)|(https)|(ftp))://([0-9a-zA-Z\\-._?=%&:\\x{4E00}-\\x{9FA5};#])+"
                       "(/[0-9a-zA-Z\\-&?=%_.,:\\x{4E00}-\\x{9FA5};#]*)*"));
    QString result;
    qsizetype from = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString url = m.captured(0);
        result += text.mid(from, m.capturedStart(0) - from);
        // The address goes in by a single arg call, so percent escapes within it are not taken for
        // place markers.
        result += QStringLiteral("<a href = %1 target='_blank'>").arg(url);
        result += url;
        result += QStringLiteral("</a>");
        from = m.capturedEnd(0);
    }
    result += text.mid(from);
    return result;
}

namespace {
// Append new names at the end, since inserting one shifts the image numbers after it. The last
// entry, index 89, gives 21189; the other table's numbers start at 21200, which leaves room for
// 100 names here.
const std::array<const char16_t*, 90> kClassicNames = {
    u"微笑", u"撇嘴", u"色",     u"发呆", u"得意", u"流泪", u"害羞", u"闭嘴",   u"睡",   u"大哭",   u"尴尬",   u"发怒",
    u"调皮", u"呲牙", u"惊讶",   u"难过", u"酷",   u"冷汗", u"抓狂", u"吐",     u"偷笑", u"可爱",   u"白眼",   u"傲慢",
    u"饥饿", u"困",   u"惊恐",   u"流汗", u"憨笑", u"大兵", u"奋斗", u"咒骂",   u"疑问", u"嘘",     u"晕",     u"折磨",
    u"衰",   u"骷髅", u"敲打",   u"再见", u"擦汗", u"抠鼻", u"鼓掌", u"糗大了", u"坏笑", u"左哼哼", u"右哼哼", u"哈欠",
    u"鄙视", u"委屈", u"快哭了", u"阴险", u"亲亲", u"吓",   u"可怜", u"菜刀",   u"西瓜", u"啤酒",   u"篮球",   u"乒乓",
    u"咖啡", u"饭",   u"猪头",   u"玫瑰", u"凋谢", u"示爱", u"爱心", u"心碎",   u"蛋糕", u"闪电",   u"炸弹",   u"刀",
    u"足球", u"瓢虫", u"便便",   u"月亮", u"太阳", u"礼物", u"拥抱", u"强",     u"弱",   u"握手",   u"胜利",   u"抱拳",
    u"勾引", u"拳头", u"差劲",   u"爱你", u"NO",   u"OK"};

// Index 56 carries an apostrophe: only that spelling is the emoticon.
const std::array<const char16_t*, 70> kNewNames = {
    u"草泥马", u"神马",   u"浮云", u"给力", u"围观", u"威武", u"熊猫",   u"兔子",   u"奥特曼", u"囧",
    u"互粉",   u"礼物",   u"呵呵", u"嘻嘻", u"哈哈", u"可爱", u"可怜",   u"挖鼻屎", u"吃惊",   u"害羞",
    u"挤眼",   u"闭嘴",   u"鄙视", u"爱你", u"泪",   u"偷笑", u"亲亲",   u"生病",   u"太开心", u"懒得理你",
    u"右哼哼", u"左哼哼", u"嘘",   u"衰",   u"委屈", u"吐",   u"打哈欠", u"抱抱",   u"怒",     u"疑问",
    u"馋嘴",   u"拜拜",   u"思考", u"汗",   u"困",   u"睡觉", u"钱",     u"失望",   u"酷",     u"花心",
    u"哼",     u"鼓掌",   u"晕",   u"悲伤", u"抓狂", u"黑线", u"阴险'",  u"怒骂",   u"心",     u"伤心",
    u"猪头",   u"ok",     u"耶",   u"good", u"不要", u"赞",   u"来",     u"弱",     u"蜡烛",   u"蛋糕"};

// The comparison is exact and respects case: "OK" is found only among the classic names and "ok"
// only among the new ones. A name in both tables has two images: 可爱 is 21121 or 21215, depending
// on the base.
template <size_t N> int findName(const std::array<const char16_t*, N>& names, const QString& name) {
    for (size_t i = 0; i < N; ++i)
        if (name == QStringView(names[i]))
            return int(i);
    return -1;
}
} // namespace

int FindClassicEmoticon(const QString& name) {
    return findName(kClassicNames, name);
}
int FindNewEmoticon(const QString& name) {
    return findName(kNewNames, name);
}

// The result 1 means a marked name was passed, not that it was replaced: an unknown name, or a
// base other than the two known ones, leaves the text as it is.
int ReplaceEmoticonNames(QString& text, const QString& begin, const QString& end, int& position, int base) {
    const qsizetype b = text.indexOf(begin, position);
    const qsizetype e = text.indexOf(end, b >= 1 ? b : position);
    if (b < 0 || e < 0 || b >= e)
        return 0;
    const qsizetype nameStart = b + begin.size();
    const QString name = nameStart < e ? text.mid(nameStart, e - nameStart) : QString();
    int index = -1;
    if (base == kClassicEmoticonBase)
        index = FindClassicEmoticon(name);
    else if (base == kNewEmoticonBase)
        index = FindNewEmoticon(name);
    if (index >= 0) {
        const QString tag = base == kClassicEmoticonBase
                                ? QStringLiteral("<img src=\"%1\" width=22 height=22>").arg(base + index)
                                : QStringLiteral("<img src=\"%1\">").arg(base + index);
        // Both markers go along with the name.
        text.replace(b, e + end.size() - b, tag);
    }
    // e is an index from before the replacement. For "[OK]" at the start e is 3, so the next
    // search begins at 4, inside the new tag; the begin marker must therefore not occur in the
    // tag.
    position = int(e + 1);
    return 1;
}

} // namespace CQNUtility

// 09:05:07 gives 90507. The numbers order times within one day, but their difference is no count
// of seconds.
int GetTimeOfDayNumber(const QTime& now) {
    return now.hour() * 10000 + now.minute() * 100 + now.second();
}
