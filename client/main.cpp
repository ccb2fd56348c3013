#include "core/qn_utility_version.h"
#include "shell/app.h"
#include "shell/res_scheme.h"

#include <QApplication>
#include <QLabel>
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
    CvantrelProApp theApp;
    QLabel label(QStringLiteral("vantrelPro %1").arg(CQNUtility::GetVersionString()));
    label.setAlignment(Qt::AlignCenter);
    label.resize(320, 120);
    label.show();
    return app.exec();
}
