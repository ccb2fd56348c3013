#include "core/qn_utility_version.h"
#include "shell/app.h"
#include "shell/res_scheme.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vantrelPro %s\n", qPrintable(CQNUtility::GetVersionString()));
            return 0;
        }
    }
    RegisterResScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrelPro"));
    // The main loop runs inside InitInstance; the application's own loop is never entered.
    QApplication::setQuitOnLastWindowClosed(false);
    CvantrelProApp theApp;
    theApp.InitInstance(QApplication::arguments());
    return theApp.ExitInstance();
}
