#pragma once

// The updater program: reads its command line, chooses the language and runs the update window.

#include <QString>
#include <QStringList>
#include <functional>

class CQnUpdateDlg;

// A one-string command line split as the Windows side passes it: tokens at single blanks, where
// a leading blank or two blanks in a row make the rest one token; no quoting.
QStringList SplitCommandLine(const QString& line);

class CQnUpdateApp {
public:
    // arguments: the program's own, without the program path. A single argument is one command
    // line to split; several are the tokens already.
    explicit CQnUpdateApp(QStringList arguments, QString programFolder);

    // Always false: the program ends when the window closes.
    bool InitInstance();

    // Tests see the boxes and the window instead of waiting on them.
    std::function<void(const QString&)> m_errorBox;
    std::function<void(CQnUpdateDlg&)> m_runDialog;

private:
    QStringList m_arguments;
    QString m_programFolder;
};
