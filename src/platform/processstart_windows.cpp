#include "processstart.h"

#include <QProcess>

namespace ProcessStart
{

QString StartDetached(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Nothing to read: standard input is empty.
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return {};
    return process.errorString();
}

} // namespace ProcessStart
