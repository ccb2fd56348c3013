#pragma once

// A throw-away program folder for tests: the client believes its executable is
// <root>/prog/vantrelPro, HOME and the XDG folders point below <root>/home, and the program
// folder counts as writable (or read-only, with readOnly = true). Everything is restored and
// removed when the fixture goes.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TempProgramFolder {
public:
    explicit TempProgramFolder(bool readOnly = false);
    ~TempProgramFolder();
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    // Flips the writability the client sees for the program folder.
    void setReadOnly(bool readOnly);

    QString root() const { return m_dir.path(); }
    QString programFolder() const; // ends with "/"
    QString programPath() const;
    QString home() const;
    // $XDG_DATA_HOME/ZAV_PC/vantrelPro/ : the data folder of a read-only install.
    QString redirectedDataFolder() const;

    // Writes bytes to a file below the root (folders created).
    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldDataHome, m_oldConfigHome;
    bool m_hadHome, m_hadDataHome, m_hadConfigHome;
};

} // namespace testsupport
