#!/usr/bin/env python3
"""Generates client/core/lunar_calendar_data.h: the month table of the Chinese lunar calendar for
the lunar years 1921 to 2100, in the client's own encoding.

Source of the month lengths: the lunar-year table of the Hong Kong Observatory and the Purple
Mountain Observatory as it is commonly published (1900-2100, one 20-bit word per year: bits 15..4
the 29/30-day lengths of months 1..12, bits 3..0 the leap month, bit 16 the length of the leap
month). It includes the 2033 correction (a leap eleventh month).

Checks before anything is written:
- the converted years 1921-2020 equal, value for value, the client's original table;
- the first day of the first month lands on well-known Spring Festival days.

Client encoding per year: the months in order (a leap month in its place after the month it
follows); for the i-th of n months, bit (n - i) is 1 for 30 days; leap month number * 65536.

Run: python3 tools/gen_lunar_table.py  (no packages needed)
"""
import datetime
import pathlib
import sys

HKO = [
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,
    0x06566, 0x0d4a0, 0x0ea50, 0x16a95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5b0, 0x14573, 0x052b0, 0x0a9a8, 0x0e950, 0x06aa0,
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b6a0, 0x195a6,
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06aa0, 0x1a6c4, 0x0aae0,
    0x092e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160,
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a4d0, 0x0d150, 0x0f252,
    0x0d520,
]
HKO_FIRST_YEAR = 1900

# The client's original table, lunar years 1921-2020.
ORIGINAL = [
    2635, 333387, 1701, 1748, 267701, 694, 2391, 133423, 1175, 396438,
    3402, 3749, 331177, 1453, 694, 201326, 2350, 465197, 3221, 3402,
    400202, 2901, 1386, 267611, 605, 2349, 137515, 2709, 464533, 1738,
    2901, 330421, 1242, 2651, 199255, 1323, 529706, 3733, 1706, 398762,
    2741, 1206, 267438, 2647, 1318, 204070, 3477, 461653, 1386, 2413,
    330077, 1197, 2637, 268877, 3365, 531109, 2900, 2922, 398042, 2395,
    1179, 267415, 2635, 661067, 1701, 1748, 398772, 2742, 2391, 330031,
    1175, 1611, 200010, 3749, 527717, 1452, 2742, 332397, 2350, 3222,
    268949, 3402, 3493, 133973, 1386, 464219, 605, 2349, 334123, 2709,
    2890, 267946, 2773, 592565, 1210, 2651, 395863, 1323, 2707, 265877,
]

FIRST_YEAR, LAST_YEAR = 1921, 2100

SPRING_FESTIVALS = {
    1921: (2, 8), 1949: (1, 29), 1976: (1, 31), 2000: (2, 5), 2015: (2, 19), 2020: (1, 25),
    2021: (2, 12), 2022: (2, 1), 2023: (1, 22), 2024: (2, 10), 2025: (1, 29), 2026: (2, 17),
    2030: (2, 3), 2033: (1, 31), 2034: (2, 19), 2050: (1, 23), 2100: (2, 9),
}


def months_of(info):
    """Month lengths (29/30) in order, leap month in its place, and the leap month number."""
    lengths = [30 if info & (0x8000 >> (m - 1)) else 29 for m in range(1, 13)]
    leap = info & 0xF
    if leap:
        lengths.insert(leap, 30 if info & 0x10000 else 29)
    return lengths, leap


def encode(lengths, leap):
    n = len(lengths)
    value = leap * 65536
    for i, days in enumerate(lengths, start=1):
        if days == 30:
            value |= 1 << (n - i)
    return value


def main():
    table = [encode(*months_of(HKO[y - HKO_FIRST_YEAR])) for y in range(FIRST_YEAR, LAST_YEAR + 1)]
    for i, (ours, original) in enumerate(zip(table, ORIGINAL)):
        if ours != original:
            sys.exit(f"year {FIRST_YEAR + i}: source gives {ours}, the original table {original}")

    day = datetime.date(1921, 2, 8)
    for y in range(FIRST_YEAR, LAST_YEAR + 1):
        if y in SPRING_FESTIVALS and (day.month, day.day) != SPRING_FESTIVALS[y]:
            sys.exit(f"year {y}: first day falls on {day}, expected {SPRING_FESTIVALS[y]}")
        lengths, _ = months_of(HKO[y - HKO_FIRST_YEAR])
        day += datetime.timedelta(days=sum(lengths))
    last_day = day - datetime.timedelta(days=1)

    out = pathlib.Path(__file__).resolve().parent.parent / "client" / "core" / "lunar_calendar_data.h"
    lines = [
        "#pragma once",
        "",
        "// Generated by tools/gen_lunar_table.py; do not edit by hand.",
        f"// Lunar years {FIRST_YEAR} to {LAST_YEAR}; the last day converted is {last_day.isoformat()}.",
        "",
        "#include <cstdint>",
        "",
        f"inline constexpr int kLunarFirstYear = {FIRST_YEAR};",
        f"inline constexpr int kLunarLastYear = {LAST_YEAR};",
        "inline constexpr uint32_t kLunarYearData[] = {",
    ]
    for start in range(0, len(table), 10):
        chunk = table[start:start + 10]
        lines.append(f"    // {FIRST_YEAR + start}-{FIRST_YEAR + start + len(chunk) - 1}")
        lines.append("    " + ", ".join(str(v) for v in chunk) + ",")
    lines.append("};")
    out.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"wrote {out} ({len(table)} years, last day {last_day})")


if __name__ == "__main__":
    main()
