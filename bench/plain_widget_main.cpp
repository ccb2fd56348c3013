// The baseline of the start-up benchmark: the least a Qt widget program does to show a window of
// the main window's size, built with the same compiler, flags and Qt as the client.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plain widget"));
    w.resize(281, 650);
    w.show();
    return app.exec();
}
