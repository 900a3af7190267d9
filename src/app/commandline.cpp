#include "commandline.h"

CommandLine ParseCommandLine(const QString& arguments)
{
    CommandLine result;
    if (arguments.isEmpty())
        return result;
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
    return arguments.mid(1).join(QLatin1Char(' '));
}
