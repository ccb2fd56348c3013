/*
 * Gives a test a throwaway program folder and home, and points the process at them for as long as
 * the object lives. The constructor creates the folders, then redirects the environment and
 * CQNUtility; the destructor takes both back. These settings are process-wide, so code anywhere in
 * the process sees them meanwhile.
 */
#include "temp_program_folder.h"

#include "core/qn_utility_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testsupport {
namespace {

// The flag is needed because qgetenv gives an empty array both for an unset variable and for an
// empty one.
void swapEnv(const char* name, const QString& value, QByteArray& old, bool& had) {
    had = qEnvironmentVariableIsSet(name);
    old = qgetenv(name);
    qputenv(name, QFile::encodeName(value));
}

// A variable that was not set before is removed again, not left behind as empty.
void restoreEnv(const char* name, const QByteArray& old, bool had) {
    if (had)
        qputenv(name, old);
    else
        qunsetenv(name);
}

} // namespace

TempProgramFolder::TempProgramFolder(bool readOnly) {
    QDir().mkpath(programFolder());
    QDir().mkpath(home());
    // An empty file stands where the program would be, so the overridden module path names
    // something that exists.
    writeFile(programPath(), QByteArray());
    swapEnv("HOME", home(), m_oldHome, m_hadHome);
    swapEnv("XDG_DATA_HOME", home() + QStringLiteral("/.local/share"), m_oldDataHome, m_hadDataHome);
    swapEnv("XDG_CONFIG_HOME", home() + QStringLiteral("/.config"), m_oldConfigHome, m_hadConfigHome);
    CQNUtility::SetModulePathOverride(programPath());
    setReadOnly(readOnly);
}

TempProgramFolder::~TempProgramFolder() {
    CQNUtility::SetModulePathOverride(QString());
    CQNUtility::SetFolderWritableCheck(nullptr);
    restoreEnv("HOME", m_oldHome, m_hadHome);
    restoreEnv("XDG_DATA_HOME", m_oldDataHome, m_hadDataHome);
    restoreEnv("XDG_CONFIG_HOME", m_oldConfigHome, m_hadConfigHome);
}

void TempProgramFolder::setReadOnly(bool readOnly) {
    // Read-only is only what the check answers: the folder's permissions stay as they are, so a
    // test can still put files there. The flag is captured by value, as the check outlives this
    // call.
    CQNUtility::SetFolderWritableCheck([readOnly](const QString&) { return !readOnly; });
}

// Ends in a slash, which programPath() relies on when it appends the file name.
QString TempProgramFolder::programFolder() const {
    return m_dir.path() + QStringLiteral("/prog/");
}
QString TempProgramFolder::programPath() const {
    return programFolder() + QStringLiteral("vantrelPro");
}
QString TempProgramFolder::home() const {
    return m_dir.path() + QStringLiteral("/home");
}
QString TempProgramFolder::redirectedDataFolder() const {
    return home() + QStringLiteral("/.local/share/ZAV_PC/vantrelPro/");
}

void TempProgramFolder::writeFile(const QString& path, const QByteArray& bytes) {
    // Creates missing parent folders, so a test can name a nested path directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray TempProgramFolder::readFile(const QString& path) {
    QFile f(path);
    // A missing file and an empty one both read as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace testsupport
