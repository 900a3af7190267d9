/*
 * Turns the process arguments into a request and picks the two start switches out of the
 * command-line text. main calls ParseArguments first, on the arguments after the program name, to
 * choose between help, version, check, usage error and a normal run. For a normal run,
 * CommandLineText joins QApplication's arguments back into one text and ParseCommandLine reads -d
 * and -a from it. UsageText is the help shown for --help and after a usage error.
 */
#include "commandline.h"

#include "platform/rdpclient.h"

CommandLine ParseCommandLine(const QString& arguments)
{
    CommandLine result;
    if (arguments.isEmpty())
        return result;
    // The text is split at every single space. Two spaces in a row give an empty part that matches
    // nothing, and "-d -a" sets both switches.
    for (const QString& part : arguments.split(QLatin1Char(' '))) {
        if (part == QLatin1String("-d"))
            result.debugmode = true;
        else if (part == QLatin1String("-a"))
            result.altPath = QStringLiteral("test/");
    }
    return result;
}

QString CommandLineText(const QStringList& arguments)
{
    // Index 0 is the program name and is dropped. With nothing after it the text is empty, and
    // ParseCommandLine returns its defaults at once.
    return arguments.mid(1).join(QLatin1Char(' '));
}

namespace
{

bool standsAlone(const QString& argument)
{
    // These options are valid only as the first argument. ParseArguments uses this test to reject
    // them when they turn up later.
    return argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
           argument == QLatin1String("--version") || argument == QLatin1String("--check");
}

} // namespace

Request ParseArguments(const QStringList& arguments)
{
    const auto usageError = [](const QString& problem) {
        return Request{Request::Action::UsageError, QString(), problem, QString()};
    };
    // Gives the action only when it is the sole argument. For example, ["--version", "-d"] gives
    // the problem "--version staat alleen.".
    const auto alone = [&](Request::Action action) {
        return arguments.size() == 1
                   ? Request{action, QString(), QString(), QString()}
                   : usageError(QStringLiteral("%1 staat alleen.").arg(arguments.first()));
    };
    // No arguments at all is a normal run with no warning.
    if (arguments.isEmpty())
        return {};
    const QString& first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return alone(Request::Action::Help);
    if (first == QLatin1String("--version"))
        return alone(Request::Action::Version);
    if (first == QLatin1String("--check")) {
        // The name must be the one extra argument and must not be blank once trimmed; the name
        // itself is passed on untrimmed. A bare "--check", or one with two names, is a usage
        // error.
        if (arguments.size() != 2 || arguments.at(1).trimmed().isEmpty())
            return usageError(QStringLiteral("--check verwacht de naam van één opgeslagen "
                                             "locatie."));
        return {Request::Action::Check, arguments.at(1), QString(), QString()};
    }
    QStringList ignored;
    // This loop is reached only when the first argument is not a stand-alone option. A later one,
    // as in "-d --help", is a usage error rather than being ignored.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-d") || argument == QLatin1String("-a"))
            continue;
        if (standsAlone(argument))
            return usageError(QStringLiteral("%1 staat alleen.").arg(argument));
        ignored.append(argument);
    }
    Request request;
    // The wording follows the count. ["x", "-d", "y"] gives "onbekende argumenten genegeerd: x y",
    // and the action stays Run.
    if (!ignored.isEmpty())
        request.warning =
            (ignored.size() == 1 ? QStringLiteral("onbekend argument genegeerd: ")
                                 : QStringLiteral("onbekende argumenten genegeerd: ")) +
            ignored.join(QLatin1Char(' '));
    return request;
}

QString UsageText()
{
    // The text is built around RdpClient::DefaultName, so it names the remote desktop client the
    // platform code uses.
    return QStringLiteral(
               "Gebruik: werkplekpoort [-d] [-a]\n"
               "         werkplekpoort --check \"<locatie>\"\n"
               "         werkplekpoort --help | --version\n"
               "\n"
               "Neemt vanuit huis een werkstation op school over via de SSH-server van de school\n"
               "en ") +
           RdpClient::DefaultName() +
           QStringLiteral(
               ".\n"
               "\n"
               "Opties:\n"
               "  -d                  toont foutopsporingsberichten tijdens het verbinden\n"
               "  -a                  gebruikt de testscripts van de school (/rdp/test/)\n"
               "  --check \"<locatie>\" verbindt zonder venster met een opgeslagen locatie tot en "
               "met\n"
               "                      de lijst met werkstations en schrijft het verslag van de\n"
               "                      stappen naar de standaarduitvoer; vraagt niets: een "
               "onbekende\n"
               "                      serversleutel wordt niet vertrouwd en het wachtwoord moet "
               "in\n"
               "                      de sleutelbos of de locatie staan. Afsluitcode 0: de lijst "
               "is\n"
               "                      ontvangen, 1: het verbinden is mislukt, 2: verkeerd gebruik\n"
               "  --help              toont deze tekst\n"
               "  --version           toont het versienummer\n");
}
