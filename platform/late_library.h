#pragma once

// A system library opened at its first use instead of being linked into the program: every
// library linked in is loaded and relocated at each start, before the first window can show.
// The library looks its symbols up in its own dependencies first, so opening it costs less than
// linking it would (outside sanitised builds, whose run-time library does not allow that).
// Its functions are taken by name into typed pointers; once opened it stays for the process's
// life, since calls may still be running on other threads at exit.

#include <QLibrary>
#include <QString>

namespace platform {

class LateLibrary {
public:
    // `name` without "lib" and the suffix, and the major version of its run-time name
    // ("crypto", 3 opens libcrypto.so.3).
    LateLibrary(const QString& name, int version);

    // Takes the function `symbol` into `function`; a missing one makes the library unusable.
    template <typename F> void Resolve(const char* symbol, F& function) {
        function = reinterpret_cast<F>(Find(symbol));
    }

    bool Ok() const { return m_error.isEmpty(); }
    // Why the library cannot be used (empty when it can).
    QString Error() const { return m_error; }

private:
    QFunctionPointer Find(const char* symbol);

    QLibrary m_library;
    QString m_error;
};

} // namespace platform
