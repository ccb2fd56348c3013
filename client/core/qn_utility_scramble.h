#pragma once

#include <QString>

namespace CQNUtility {

// Symmetric XOR scrambler for saved and sent credentials: applying it twice with the same key
// gives the text back. Even positions are XORed with every key unit, odd positions with the
// units at even indexes. The result ends before the first unit that became zero.
QString XorScramble(const QString& text, const QString& key);

// The one key word used by the login request, the saved accounts and the settings file. It is
// a setting because it must match what the deployed server expects. A key whose even- or
// odd-position mask is a character one can type (not a control character below 0x20 nor DEL)
// would scramble that character to zero and cut the text there: such a key is refused, logged,
// and the built-in key word is used instead (false). An empty key means the built-in one.
QString GetScrambleKey();
bool SetScrambleKey(const QString& key);
bool IsUsableScrambleKey(const QString& key);

// The default key word. With lower-case letters the odd-position mask (units 0, 2 and 4) lies in
// 0x60..0x7F, so some letter would scramble to zero and cut a password short; this key makes that
// mask 0x7F (DEL, never typed), and the even-position mask (all six) 0x17, which is not zero.
inline constexpr char16_t kDefaultScrambleKey[] = u"vranht";

} // namespace CQNUtility
