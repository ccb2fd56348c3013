// The baseline of the launcher benchmark: a Qt widget application that starts, runs its event loop
// once and ends, built with the same compiler, flags and Qt as the launcher.

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
