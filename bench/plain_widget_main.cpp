// The baseline of the start-up benchmark: the least a Qt widget program does to show a window of
// the main window's size, built with the same compiler, flags and Qt as the client. Built a second
// time with PLAIN_WITH_ENGINE, it also loads the browser engine's libraries (and starts no
// engine): the least a program that links the engine can start in.

#include <QApplication>
#include <QWidget>
#ifdef PLAIN_WITH_ENGINE
#include <QWebEngineUrlScheme>
#endif

int main(int argc, char** argv) {
#ifdef PLAIN_WITH_ENGINE
    // Reads the engine's scheme table: its libraries are loaded for it.
    if (QWebEngineUrlScheme::schemeByName(QByteArrayLiteral("res")).name() == "res")
        return 1;
#endif
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plain widget"));
    w.resize(281, 650);
    w.show();
    return app.exec();
}
