#include "program.h"

#include "ownfolder.h"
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

DataFolder dataFolder()
{
    const QString home = qEnvironmentVariable("WERKPLEKPOORT_HOME");
    if (!home.isEmpty())
        return {QDir(home).absolutePath(), {}};
    return dataFolderFor(executableFolder());
}

DataFolder dataFolderFor(const QString& exeFolder)
{
    // A portable copy carries its own settings.ini; any other install keeps its data with
    // the user. Whoever may change the portable copy's settings chooses the programs and
    // servers the passwords go to, so they must be the user's alone.
    const QString settings = QDir(exeFolder).filePath(QStringLiteral("settings.ini"));
    const QFileInfo info(settings);
    QString notice;
    if (info.isFile() || info.isSymLink()) {
        const QString problem = OwnFolder::refusal(exeFolder, settings);
        if (problem.isEmpty())
            return {exeFolder, {}};
        notice = QStringLiteral("De map %1 wordt niet gebruikt voor de instellingen: %2.")
                     .arg(QDir::toNativeSeparators(exeFolder), problem);
    }
    const QString folder = userDataFolder();
    PrivateFiles::makeFolder(folder);
    return {folder, notice};
}

} // namespace Program
