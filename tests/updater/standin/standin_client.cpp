// A stand-in for the client in the update tests: it starts as the client does (finishing a
// half-done update in its folder first, starting again when that changed its own file), then
// prints its own version and that of the library beside it. With "--wait" it then runs until it
// is stopped. Its version text is patched in the file's bytes to make the "new" copy.

#include "platform/update_journal.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    static const char version[] = "STANDIN-CLIENT-VERSION-OLD-0000";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = 0;
    std::string folder(self);
    const std::string name = folder.substr(folder.rfind('/') + 1);
    folder.erase(folder.rfind('/') + 1);
    const platform::update::Outcome finished =
        platform::update::finishInterruptedUpdate(QFile::decodeName(folder.c_str()));
    if (finished.changed.contains(QFile::decodeName(name.c_str()))) {
        ::execv(self, argv);
        return 3;
    }
    std::printf("client %s\n", version);
    void* library = ::dlopen((folder + "libstandin.so").c_str(), RTLD_NOW);
    const auto libraryVersion =
        library ? reinterpret_cast<const char* (*)()>(::dlsym(library, "standinLibraryVersion")) : nullptr;
    std::printf("library %s\n", libraryVersion ? libraryVersion() : "missing");
    std::fflush(stdout);
    if (argc > 1 && std::string(argv[1]) == "--wait")
        for (;;)
            ::pause();
    return 0;
}
