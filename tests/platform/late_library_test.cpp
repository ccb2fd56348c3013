/*
 * Opens a shared library at run time by name and version, looks up functions in it, and checks how
 * failures are reported. Resolve fills a function pointer, while Ok and Error tell the state of
 * the library as a whole, so a caller can make all its lookups first and ask once at the end. The
 * tests need version 3 of the crypto library on the machine.
 */
#include "platform/late_library.h"

#include <gtest/gtest.h>

namespace {

using Function = int (*)();

TEST(LateLibrary, OpensBySonameAndSaysWhatIsMissing) {
    struct Case {
        const char* name;
        QString library;
        int version;
        const char* symbol;
        bool ok;
        const char* reasonNames; // a part of the reason when not ok
    } cases[] = {
        {"present library and function", "crypto", 3, "EVP_MD_CTX_new", true, ""},
        {"missing function", "crypto", 3, "EVP_no_such_function", false, "EVP_no_such_function"},
        {"missing library", "vantrel_no_such_library", 1, "anything", false, "vantrel_no_such_library"},
    };
    for (const auto& c : cases) {
        platform::LateLibrary library(c.library, c.version);
        Function f = nullptr;
        library.Resolve(c.symbol, f);
        EXPECT_EQ(library.Ok(), c.ok) << c.name;
        EXPECT_EQ(f != nullptr, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(library.Error().contains(QLatin1String(c.reasonNames)))
                << c.name << ": " << qPrintable(library.Error());
        }
    }
}

TEST(LateLibrary, AFailedLookupKeepsTheLibraryUnusable) {
    platform::LateLibrary library(QStringLiteral("crypto"), 3);
    Function missing = nullptr, present = nullptr;
    // The failing lookup comes first on purpose: the good one after it must neither turn Ok back
    // to true nor wipe the reason.
    library.Resolve("EVP_no_such_function", missing);
    library.Resolve("EVP_MD_CTX_new", present);
    EXPECT_FALSE(library.Ok());
    EXPECT_TRUE(library.Error().contains(QLatin1String("EVP_no_such_function")));
}

} // namespace
