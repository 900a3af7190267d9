/*
 * Entry point choosing among three kinds of run. Help, version and usage errors print and return
 * at once; --check runs without a window on a QCoreApplication; anything else runs the full
 * windowed program on a QApplication. Arguments are parsed before any application object exists,
 * so help and errors work without a display. Exit codes are 0 for help and version, 2 for a usage
 * error, 1 when there is no display, and for a check the CheckRun::Result value.
 */
#include "app/checkrun.h"
#include "app/commandline.h"
#include "app/werkplekpoort.h"
#include "design/design.h"
#include "design/desktoplook.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fontpreload.h"
#include "platform/keychain.h"
#include "platform/program.h"
#include "platform/secretmemory.h"
#include "platform/tcptable.h"
#include "shell/qtmessageboxes.h"

#include <QApplication>
#include <cstdio>

namespace
{

void nameProgram()
{
    // Both kinds of run call this, so settings and the version text use the same names.
    QCoreApplication::setApplicationName(QStringLiteral("Werkplekpoort"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvo"));
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(Program::VersionMajor).arg(Program::VersionMinor));
}

void print(std::FILE* stream, const QString& text)
{
    // The text is converted to the local 8-bit encoding for the console. The flush makes it appear
    // at once, before the process exits and in order with the other stream.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

/// --check: the connect without any window; the report goes to standard output.
int runCheck(int argc, char* argv[], const QString& location)
{
    // A check shows nothing, so it needs only a core application and no display.
    QCoreApplication app(argc, argv);
    nameProgram();
    auto clock = createSystemClock();
    auto passwords = createPasswordStore();
    auto tcpTable = createTcpTable();
    const Program::DataFolder data = Program::dataFolder();
    // The notice goes to stderr, so stdout holds only the report.
    if (!data.notice.isEmpty())
        print(stderr, data.notice + u'\n');
    CheckRun check({*clock, *passwords, *tcpTable}, data.path);
    // Capturing check by reference is valid because the event loop runs inside this function.
    // exit(result) becomes the value returned by exec.
    QObject::connect(&check, &CheckRun::finished, &app, [&](CheckRun::Result result) {
        print(stdout, check.report().text());
        QCoreApplication::exit(result);
    });
    // start may queue its own failure, which then runs once exec has started.
    check.start(location);
    return QCoreApplication::exec();
}

int runProgram(int argc, char* argv[])
{
    // The fonts are read while the application connects to the display.
    FontPreload fonts;
    QApplication app(argc, argv);
    // The font loading overlaps with the display connection made by the QApplication constructor;
    // the wait ends the overlap.
    fonts.wait();
    nameProgram();
    // Ties the windows to the installed menu entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("nl.zelvo.werkplekpoort"));
    QApplication::setWindowIcon(programIcon());
    useDesktopStyle();
    useDutchQtTexts();

    auto boxes = createMessageBoxes();
    auto clock = createSystemClock();
    auto passwords = createPasswordStore();
    auto tcpTable = createTcpTable();

    const Program::DataFolder data = Program::dataFolder();
    Werkplekpoort program({*boxes, *clock, *passwords, *tcpTable}, data.path, data.notice);
    // Init starts the update check; the rest of the startup follows from its result. A copy
    // that may not start ends once its box has been read.
    program.Init(CommandLineText(QApplication::arguments()));
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Before any password comes near the process.
    SecretMemory::keepOutOfDumps();
    QStringList arguments;
    // argv[0] is left out, so ParseArguments sees only what the user typed.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Request request = ParseArguments(arguments);
    // The console is attached only when something will be printed.
    if (request.action != Request::Action::Run || !request.warning.isEmpty())
        Console::UseParentConsole();
    if (!request.warning.isEmpty())
        print(stderr, QStringLiteral("werkplekpoort: %1\n").arg(request.warning));
    switch (request.action) {
    case Request::Action::Help:
        print(stdout, UsageText());
        return 0;
    case Request::Action::Version:
        print(stdout, QStringLiteral("Werkplekpoort %1.%2\n")
                          .arg(Program::VersionMajor)
                          .arg(Program::VersionMinor));
        return 0;
    case Request::Action::UsageError:
        print(stderr, QStringLiteral("werkplekpoort: %1\n\n").arg(request.problem) + UsageText());
        return 2;
    case Request::Action::Check:
        return runCheck(argc, argv, request.location);
    case Request::Action::Run:
        break;
    }
    // This is checked before a QApplication is created, so a missing display ends the run with a
    // message and exit code 1.
    if (!Console::DisplayAvailable()) {
        print(stderr, QStringLiteral("Werkplekpoort kan geen venster tonen: er is geen "
                                     "beeldscherm (DISPLAY en WAYLAND_DISPLAY zijn leeg).\n"));
        return 1;
    }
    return runProgram(argc, argv);
}
