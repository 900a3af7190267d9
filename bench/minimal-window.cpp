// The yardstick for the startup bench: the smallest Qt Widgets program that shows a window.

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Werkplek"));
    window.setWindowTitle(QStringLiteral("Minimaal"));
    window.resize(400, 300);
    window.show();
    return QApplication::exec();
}
