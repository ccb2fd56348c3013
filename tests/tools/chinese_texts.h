#pragma once

// The Chinese language file of the sources stands in for the program's own while it lives, so
// tests can check the texts a window shows.

#include "core/qn_utility_language.h"

#include <QString>

class ChineseTexts {
public:
    ChineseTexts() : m_file(g_strLangFile) {
        g_strLangFile = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../client/res/Language/Multi_chs.ini");
        g_arrIniLines.clear();
    }
    ~ChineseTexts() {
        g_strLangFile = m_file;
        g_arrIniLines.clear();
    }
    ChineseTexts(const ChineseTexts&) = delete;
    ChineseTexts& operator=(const ChineseTexts&) = delete;

private:
    QString m_file;
};
