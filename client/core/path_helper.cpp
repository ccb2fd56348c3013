/*
 * Stateless path helpers. Most pass straight on to CQNUtility; MakeUniqueFileName tries numbered
 * names until one is free, and PlainCacheName works on the text alone, without looking at the
 * disk.
 */
#include "core/path_helper.h"

#include "core/qn_utility_folders.h"

#include <algorithm>
#include <climits>

void CPathHelper::CreateFolder(const QString& path) {
    CQNUtility::CreateFolder(path);
}

QString CPathHelper::MakeUniqueFileName(const QString& path, int counter) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot at or before the name's first character is no extension: "/tmp/a.b/file" has its dot
    // at 6 and its name at 9, so the number goes to the end.
    const qsizetype split = dot > nameStart ? dot : path.size();
    for (int n = counter; n < INT_MAX; ++n) {
        const QString candidate =
            n > 0 ? path.left(split) + QLatin1Char('[') + QString::number(n) + QLatin1Char(']') + path.mid(split)
                  : path;
        if (!CQNUtility::PathExists(candidate))
            return candidate;
    }
    return path;
}

void CPathHelper::GetModuleFolderAndTitle(QString& folder, QString& title) {
    folder = CQNUtility::GetModuleFolder();
    title = CQNUtility::GetModuleTitle();
}

QString CPathHelper::GetModuleTitle() {
    return CQNUtility::GetModuleTitle();
}

QString CPathHelper::GetModuleFolder() {
    return CQNUtility::GetModuleFolder();
}

QString CPathHelper::PlainCacheName(const QString& setting) {
    QString name = setting;
    // Both kinds of slash separate folders here. Without either, cut is -1 and the whole name
    // stays.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(cut + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}
