/*
 * Checks the conversion of solar dates to lunar ones and the Chinese text made from the result.
 * Known dates run through both steps, the output of ToLunar going straight into FormatLunarText.
 * Further tests cover the edges of the supported range, impossible dates, null pointers and field
 * values that the text function marks or refuses.
 */
#include "core/lunar_calendar.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    // A leap month keeps the number of the month it repeats, and only the flag tells them apart:
    // 2017-07-22 is day 29 of month 6 with flag 0, and the next day is day 1 of month 6 with flag
    // 1.
    DateYMD solar;
    DateYMD lunar;
    int leap;
    const char* text;
};

TEST(LunarCalendar, KnownDates) {
    const Case cases[] = {
        {{2015, 12, 10}, {2015, 10, 29}, 0, "乙未羊年十月廿九"},
        {{2017, 7, 23}, {2017, 6, 1}, 1, "丁酉鸡年闰六月初一"},
        {{2017, 7, 22}, {2017, 6, 29}, 0, "丁酉鸡年六月廿九"},
        {{2016, 2, 8}, {2016, 1, 1}, 0, "丙申猴年正月初一"},
        {{2012, 1, 23}, {2012, 1, 1}, 0, "壬辰龙年正月初一"},
        {{1921, 2, 8}, {1921, 1, 1}, 0, "辛酉鸡年正月初一"},
        {{2021, 2, 11}, {2020, 12, 30}, 0, "庚子鼠年腊月三十"},
        // Past the original table's range: the Spring Festival days of recent years.
        {{2021, 2, 12}, {2021, 1, 1}, 0, "辛丑牛年正月初一"},
        {{2022, 2, 1}, {2022, 1, 1}, 0, "壬寅虎年正月初一"},
        {{2023, 1, 22}, {2023, 1, 1}, 0, "癸卯兔年正月初一"},
        {{2023, 3, 22}, {2023, 2, 1}, 1, "癸卯兔年闰二月初一"},
        {{2024, 2, 10}, {2024, 1, 1}, 0, "甲辰龙年正月初一"},
        {{2025, 1, 29}, {2025, 1, 1}, 0, "乙巳蛇年正月初一"},
        {{2025, 7, 25}, {2025, 6, 1}, 1, "乙巳蛇年闰六月初一"},
        {{2026, 2, 17}, {2026, 1, 1}, 0, "丙午马年正月初一"},
        // After 2100-02-28 the next day is 03-01: 2100 is not a leap year.
        {{2100, 2, 9}, {2100, 1, 1}, 0, "庚申猴年正月初一"},
        {{2101, 1, 28}, {2100, 12, 29}, 0, "庚申猴年腊月廿九"},
    };
    CLunarCalendar calendar;
    for (const Case& c : cases) {
        DateYMD lunar;
        // Starts at a value that is neither 0 nor 1, so a conversion that leaves the flag unset is
        // noticed.
        int leap = -1;
        ASSERT_EQ(calendar.ToLunar(&c.solar, &lunar, &leap), 1) << c.text;
        EXPECT_EQ(lunar.year, c.lunar.year) << c.text;
        EXPECT_EQ(lunar.month, c.lunar.month) << c.text;
        EXPECT_EQ(lunar.day, c.lunar.day) << c.text;
        EXPECT_EQ(leap, c.leap) << c.text;
        EXPECT_EQ(calendar.FormatLunarText(lunar, leap), QString::fromUtf8(c.text));
    }
}

TEST(LunarCalendar, DaysOutsideTheRangeOrInvalid) {
    CLunarCalendar calendar;
    // The first two dates lie one day outside the range: 1921-02-08 and 2101-01-28 are still
    // converted above. The 29th of February is refused for 2015 and also for 2100, which is
    // divisible by 100 but not by 400.
    const DateYMD refused[] = {{1921, 2, 7},  {2101, 1, 29}, {2150, 6, 1},  {1900, 1, 1},
                               {2015, 13, 1}, {2015, 0, 1},  {2015, 2, 29}, {2100, 2, 29}};
    for (const DateYMD& d : refused) {
        DateYMD lunar;
        int leap = 0;
        EXPECT_EQ(calendar.ToLunar(&d, &lunar, &leap), 0) << d.year << "-" << d.month << "-" << d.day;
    }
    DateYMD lunar;
    int leap = 0;
    const DateYMD ok{2015, 12, 10};
    // The date used here is valid, so the missing pointer is the only reason for the result 0.
    // Each of the three arguments is left out in turn.
    EXPECT_EQ(calendar.ToLunar(nullptr, &lunar, &leap), 0);
    EXPECT_EQ(calendar.ToLunar(&ok, nullptr, &leap), 0);
    EXPECT_EQ(calendar.ToLunar(&ok, &lunar, nullptr), 0);
}

// The text function checks fields on its own and does not need a date that ToLunar could produce.
// A month or day of 0 prints as "*", while values beyond the limits give an error text. Year 3 is
// refused, but year 4, which opens a sixty-year cycle, is accepted although it lies far before the
// range of the conversion.
TEST(LunarCalendar, TextEdgeCases) {
    CLunarCalendar calendar;
    EXPECT_EQ(calendar.FormatLunarText({2015, 0, 0}, 0), QStringLiteral("乙未羊年*月*"));
    EXPECT_EQ(calendar.FormatLunarText({3, 1, 1}, 0), "Error Year");
    EXPECT_EQ(calendar.FormatLunarText({2015, 13, 1}, 0), "Error Month");
    EXPECT_EQ(calendar.FormatLunarText({2015, 1, 31}, 0), "Error Day");
    EXPECT_EQ(calendar.FormatLunarText({2015, -1, 1}, 0), "Error Month");
    EXPECT_EQ(calendar.FormatLunarText({4, 11, 30}, 1), QStringLiteral("甲子鼠年闰十一月三十"));
}

} // namespace
