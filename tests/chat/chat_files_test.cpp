/*
 * Checks two static CChat helpers against tables of names: one gives the name shown for an offline
 * file, the other the label of a transfer.
 */
#include "chat/chat.h"

#include <gtest/gtest.h>

// Only the first part goes, so "1700000000.report.doc" keeps its own extension; a name without a
// dot stays whole, while "a." leaves nothing.
TEST(ChatFilesNames, OfflineNamesAreCutAfterTheirFirstDotUnlessStarredOrHidden) {
    const struct {
        const char* offered;
        const char* shown;
    } cases[] = {
        {"a.b.c", "b.c"},   {"*x.y", "*x.y"}, {".x", ".x"}, {"1700000000.report.doc", "report.doc"},
        {"noext", "noext"}, {"", ""},         {"a.", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CChat::CutOfflineFileName(QString::fromUtf8(c.offered)), QString::fromUtf8(c.shown)) << c.offered;
}

// The marker in a name outweighs a folder flag of 0, and the label then drops the stamp and
// marker; a bare marker stays whole, as does the dotted name of a flagged folder.
TEST(ChatFilesNames, TransferLabelsNameFoldersAndPackedFoldersAsFolders) {
    const struct {
        const char* name;
        int folder;
        const char* label;
    } cases[] = {
        {"docs", 1, "文件夹[docs]"},
        {"docs.20261212.QNFolser7z", 0, "文件夹[docs]"},
        {"QNFolser7z", 0, "文件夹[QNFolser7z]"},
        {"a.txt", 0, "文件[a.txt]"},
        {"x.y", 1, "文件夹[x.y]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CChat::GetTransferDisplayName(QString::fromUtf8(c.name), c.folder), QString::fromUtf8(c.label))
            << c.name;
}
