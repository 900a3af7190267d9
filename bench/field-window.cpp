// A second yardstick for the startup bench: the smallest window that takes typed text, the
// minimal window with one editable combo box. Its line edit lays out text as it is made, so
// the font set-up comes before the map. Built twice: with Qt Widgets only, and linked to the
// libraries that the program loads (field-libs-window).

#include <QApplication>
#include <QComboBox>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Werkplek"));
    window.setWindowTitle(QStringLiteral("Minimaal"));
    window.resize(400, 300);
    auto* field = new QComboBox(&window);
    field->setEditable(true);
    field->setGeometry(56, 88, 257, 21);
    window.show();
    return QApplication::exec();
}
