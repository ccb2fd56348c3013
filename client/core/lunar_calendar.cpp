/*
 * Converts a Gregorian date to a lunar one by counting days through a table of month lengths, and
 * formats a lunar date as Chinese text. ToLunar takes the count down month by month until it falls
 * inside one; its year, month, day and leap flag can then go to FormatLunarText. Nothing is kept
 * between calls.
 */
#include "core/lunar_calendar.h"

#include "core/lunar_calendar_data.h"

#include <QDate>

namespace {

const char16_t* const kStems[] = {u"甲", u"乙", u"丙", u"丁", u"戊", u"己", u"庚", u"辛", u"壬", u"癸"};
const char16_t* const kBranches[] = {u"子", u"丑", u"寅", u"卯", u"辰", u"巳",
                                     u"午", u"未", u"申", u"酉", u"戌", u"亥"};
const char16_t* const kAnimals[] = {u"鼠", u"牛", u"虎", u"兔", u"龙", u"蛇", u"马", u"羊", u"猴", u"鸡", u"狗", u"猪"};
const char16_t* const kMonths[] = {u"*",  u"正", u"二", u"三", u"四",   u"五", u"六",
                                   u"七", u"八", u"九", u"十", u"十一", u"腊"};
const char16_t* const kDays[] = {u"*",    u"初一", u"初二", u"初三", u"初四", u"初五", u"初六", u"初七",
                                 u"初八", u"初九", u"初十", u"十一", u"十二", u"十三", u"十四", u"十五",
                                 u"十六", u"十七", u"十八", u"十九", u"二十", u"廿一", u"廿二", u"廿三",
                                 u"廿四", u"廿五", u"廿六", u"廿七", u"廿八", u"廿九", u"三十"};

// The first day of the table, lunar 1921 正月初一.
const QDate kFirstDay(1921, 2, 8);

// A year with a leap month carries that month's number from bit 16 up, which puts its value far
// above 4094.
int monthCount(uint32_t value) {
    return value > 4094 ? 13 : 12;
}

} // namespace

int CLunarCalendar::ToLunar(const DateYMD* solar, DateYMD* lunar, int* leap) const {
    if (!solar || !lunar || !leap)
        return 0;
    const QDate date(solar->year, solar->month, solar->day);
    if (!date.isValid())
        return 0;
    // Day count by the full Gregorian rule (1900 and 2100 are not leap years).
    qint64 offset = kFirstDay.daysTo(date) + 1;
    // The count starts at 1: 8 February 1921 gives 1, the day before gives 0 and is refused.
    if (offset < 1)
        return 0;
    for (int y = 0; y <= kLunarLastYear - kLunarFirstYear; ++y) {
        const uint32_t value = kLunarYearData[y];
        const int months = monthCount(value);
        for (int i = 1; i <= months; ++i) {
            // The first month sits in the highest bit: of 12 months, month 1 is bit 11 and month
            // 12 is bit 0.
            const int length = (value >> (months - i)) & 1 ? 30 : 29;
            if (offset > length) {
                offset -= length;
                continue;
            }
            const int leapAfter = int(value / 65536);
            int month = i;
            int isLeap = 0;
            if (months == 13) {
                // With leapAfter 4, the fifth entry is leap month 4, the sixth is month 5 and the
                // thirteenth month 12.
                if (i == leapAfter + 1) {
                    month = leapAfter;
                    isLeap = 1;
                } else if (i > leapAfter + 1) {
                    month = i - 1;
                }
            }
            lunar->year = kLunarFirstYear + y;
            lunar->month = month;
            lunar->day = int(offset);
            *leap = isLeap;
            return 1;
        }
    }
    return 0;
}

QString CLunarCalendar::FormatLunarText(const DateYMD& lunar, int leap) const {
    if (lunar.year < 4)
        return QStringLiteral("Error Year");
    if (lunar.month < 0 || lunar.month > 12)
        return QStringLiteral("Error Month");
    if (lunar.day < 0 || lunar.day > 30)
        return QStringLiteral("Error Day");
    // Year 4 starts a cycle. For 2024, 2020 % 60 is 40, which gives stem 0, branch 4 and animal 4:
    // 甲辰龙年.
    const int cycle = (lunar.year - 4) % 60;
    QString text = QString::fromUtf16(kStems[cycle % 10]) + QString::fromUtf16(kBranches[cycle % 12]) +
                   QString::fromUtf16(kAnimals[cycle % 12]) + QStringLiteral("年");
    if (leap)
        text += QStringLiteral("闰");
    text += QString::fromUtf16(kMonths[lunar.month]) + QStringLiteral("月") + QString::fromUtf16(kDays[lunar.day]);
    return text;
}
