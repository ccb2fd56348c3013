#pragma once

// Gregorian dates to the Chinese lunar calendar and its Chinese text, for the weather tip.
// Covers lunar years 1921 to 2100 (1921-02-08 to 2101-01-28).

#include <QString>

struct DateYMD {
    int year = 0;
    int month = 0;
    int day = 0;
};

class CLunarCalendar {
public:
    // 1 and the lunar date (leap 1 for a leap month), or 0 when an argument is missing, the date
    // is not a valid Gregorian date or lies outside the table.
    int ToLunar(const DateYMD* solar, DateYMD* lunar, int* leap) const;
    // "乙未羊年十月廿九", "丁酉鸡年闰六月初一"; month or day 0 shows "*".
    QString FormatLunarText(const DateYMD& lunar, int leap) const;
};
