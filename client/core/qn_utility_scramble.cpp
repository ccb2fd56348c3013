#include "core/qn_utility_scramble.h"

#include <mutex>

namespace CQNUtility {
namespace {
std::mutex g_keyMutex;
QString& keyStorage() {
    static QString key = QString::fromUtf16(kDefaultScrambleKey);
    return key;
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

QString GetScrambleKey() {
    std::lock_guard lock(g_keyMutex);
    return keyStorage();
}

void SetScrambleKey(const QString& key) {
    std::lock_guard lock(g_keyMutex);
    keyStorage() = key.isEmpty() ? QString::fromUtf16(kDefaultScrambleKey) : key;
}

} // namespace CQNUtility
