#pragma once

// Pinyin initials of names, for finding a colleague by "ZS" for 张三. A character with several
// readings contributes each of them, so a name gives every combination, joined by ",".

#include <QString>

// At most this many combinations are produced; the rest of a pathological name is dropped.
inline constexpr int kMaxPinyinCombinations = 256;

QString GetPolyphoneInitials(char16_t character);
QString GetPinyinInitials(const QString& name);
