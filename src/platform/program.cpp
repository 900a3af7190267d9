#include "program.h"

#include "privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Program
{

QString executableName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString executableFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString dataFolder()
{
    const QString home = qEnvironmentVariable("WERKPLEKPOORT_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    return dataFolderFor(executableFolder());
}

QString dataFolderFor(const QString& exeFolder)
{
    // A portable copy carries its own settings.ini; any other install keeps its data with
    // the user.
    if (QFileInfo(QDir(exeFolder).filePath(QStringLiteral("settings.ini"))).isFile())
        return exeFolder;
    const QString folder = userDataFolder();
    PrivateFiles::makeFolder(folder);
    return folder;
}

} // namespace Program
