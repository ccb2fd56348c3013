#pragma once

// Runs this test program again as a child process that runs one test in a given role, for what
// only two processes can show (file locks between programs, another user's view of a file).
// The test checks isChildRole(role) to know which side it is on; run alone it skips itself.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

namespace testsupport {

inline constexpr char kChildRoleVariable[] = "VANTREL_TEST_CHILD_ROLE";

inline bool isChildRole(const char* role) {
    return qEnvironmentVariable(kChildRoleVariable) == QLatin1String(role);
}

// Starts the child; the caller waits for it (waitForFinished with a deadline) and reads its exit
// code. extra variables are added to the child's environment.
std::unique_ptr<QProcess> startChild(const QString& testName, const char* role,
                                     const QProcessEnvironment& extra = QProcessEnvironment());

// Variables that make a child's freed memory scribbled over (by glibc's allocator and by
// AddressSanitizer alike), so that an object read after it was deleted is not read as if whole.
QProcessEnvironment scribbledFreesEnvironment();

// Ends a child that played sound, with `code` (1 when its test failed), without the process's
// exit handlers: Qt's sound engine, which they tear down, drops its connection to the sound
// server before it stops the sound library's thread, and a message the server sends meanwhile
// (the streams just removed) aborts that thread now and then.
[[noreturn]] void endSoundChild(int code);

} // namespace testsupport
