// QnUpdate: replaces the client's files with the version the OA server offers.

#include "updater/qn_update_app.h"

#include <QApplication>
#include <QDir>
#include <QFont>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The windows were designed for these fonts; the CJK family stands in for both.
    QFont::insertSubstitution(QString::fromUtf8("宋体"), QStringLiteral("Noto Sans CJK SC"));
    QFont::insertSubstitution(QString::fromUtf8("微软雅黑"), QStringLiteral("Noto Sans CJK SC"));
    QStringList arguments = application.arguments();
    arguments.removeFirst();
    CQnUpdateApp app(arguments, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    app.InitInstance();
    return 0;
}
