// The smallest Qt WebEngine window that shows a document from a file: the
// yardstick for the host's start-up in bench/startup.mjs.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <document.html>\n", argv[0]);
        return 2;
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QWebEngineView view;
    view.resize(1440, 900);
    view.load(url);
    view.show();
    return QApplication::exec();
}
