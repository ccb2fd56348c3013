// The baseline of the start-up benchmark: the least a Qt widget program does to show a window of
// the main window's size, built with the same compiler, flags and Qt as the client. Built a second
// time with PLAIN_WITH_ENGINE, it also loads the browser engine's libraries (and starts no
// engine): the least a program that links the engine can start in. Built with PLAIN_WITH_TEXT, its
// window holds one line of text in a line edit: the least a window that shows text starts in, with
// the font configuration and database that any text needs.

#include <QApplication>
#include <QWidget>
#ifdef PLAIN_WITH_TEXT
#include <QLineEdit>
#endif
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
#ifdef PLAIN_WITH_TEXT
    QLineEdit edit(QStringLiteral("demo"), &w);
    edit.setGeometry(40, 250, 200, 24);
#endif
    w.show();
    return app.exec();
}
