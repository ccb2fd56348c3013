#include "core/qn_utility_scramble.h"

#include "core/log_file.h"

#include <mutex>

namespace CQNUtility {
namespace {
std::mutex g_keyMutex;
QString& keyStorage() {
    static QString key = QString::fromUtf16(kDefaultScrambleKey);
    return key;
}

char16_t positionMask(const QString& key, bool even) {
    char16_t mask = 0;
    for (qsizetype k = 0; k < key.size(); k += even ? 1 : 2)
        mask ^= key.at(k).unicode();
    return mask;
}

// Only a unit equal to its position's mask scrambles to zero and ends the text there; with both
// masks among the control characters nobody types, no typed name or password is ever cut.
bool maskIsNeverTyped(char16_t mask) {
    return mask < 0x20 || mask == 0x7F;
}
} // namespace

QString XorScramble(const QString& text, const QString& key) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t unit = text.at(i).unicode();
        for (qsizetype k = 0; k < key.size(); k += (i % 2 == 0) ? 1 : 2)
            unit ^= key.at(k).unicode();
        if (unit == 0)
            break;
        result.append(QChar(unit));
    }
    return result;
}

bool IsUsableScrambleKey(const QString& key) {
    return !key.isEmpty() && maskIsNeverTyped(positionMask(key, true)) && maskIsNeverTyped(positionMask(key, false));
}

QString GetScrambleKey() {
    std::lock_guard lock(g_keyMutex);
    return keyStorage();
}

bool SetScrambleKey(const QString& key) {
    const bool usable = key.isEmpty() || IsUsableScrambleKey(key);
    if (!usable) {
        CLogFile().Write(QStringLiteral("The scrambler key word of the settings would cut typed passwords short; "
                                        "the built-in key word is used"),
                         3);
    }
    std::lock_guard lock(g_keyMutex);
    keyStorage() = usable && !key.isEmpty() ? key : QString::fromUtf16(kDefaultScrambleKey);
    return usable;
}

} // namespace CQNUtility
