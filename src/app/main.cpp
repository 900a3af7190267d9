#include "app/commandline.h"
#include "app/werkplekpoort.h"
#include "design/design.h"
#include "platform/clock.h"
#include "platform/keychain.h"
#include "platform/program.h"
#include "platform/tcptable.h"
#include "shell/qtmessageboxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Werkplekpoort"));
    QApplication::setOrganizationName(QStringLiteral("Zelvo"));
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(Program::VersionMajor).arg(Program::VersionMinor));
    // Ties the windows to the installed menu entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("nl.zelvo.werkplekpoort"));
    QApplication::setWindowIcon(programIcon());

    // The program speaks Dutch whatever the desktop's language, Qt's own buttons too.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Dutch, QLocale::Netherlands), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    auto boxes = createMessageBoxes();
    auto clock = createSystemClock();
    auto passwords = createPasswordStore();
    auto tcpTable = createTcpTable();

    Werkplekpoort program({*boxes, *clock, *passwords, *tcpTable}, Program::dataFolder());
    // Init starts the update check; the rest of the startup follows from its result.
    if (!program.Init(CommandLineText(QApplication::arguments())))
        return 0;
    return QApplication::exec();
}
