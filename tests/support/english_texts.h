#pragma once

// The English language file for the time of a test, so that every text the code looks up is its
// own rather than the lookup's default.

#include "core/qn_utility_language.h"

namespace testsupport {

class EnglishTexts {
public:
    explicit EnglishTexts(const QString& languageFolder) : m_old(g_strLangFile) {
        g_strLangFile = languageFolder + QStringLiteral("/Multi_eng.ini");
        g_arrIniLines.clear();
    }
    ~EnglishTexts() {
        g_strLangFile = m_old;
        g_arrIniLines.clear();
    }
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

private:
    QString m_old;
};

} // namespace testsupport
