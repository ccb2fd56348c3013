// The plain widget program linked with the browser engine, which it only touches so that the
// dynamic loader loads it: the least a program that links the engine can start in.

#include <QApplication>
#include <QWebEngineUrlScheme>
#include <QWidget>

int main(int argc, char** argv) {
    // Reads the engine's scheme table: loads the engine's libraries, starts no engine.
    if (QWebEngineUrlScheme::schemeByName(QByteArrayLiteral("res")).name() == "res")
        return 1;
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plain widget"));
    w.resize(281, 650);
    w.show();
    return app.exec();
}
