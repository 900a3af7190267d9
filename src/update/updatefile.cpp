#include "updatefile.h"

#include "platform/program.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

QString UpdateExtension(const QString& link)
{
    const QString extension = link.right(4);
    return extension == u".ex_" ? QStringLiteral(".exe") : extension;
}

QString UpdateCommandText(const QString& extension, const QString& saveName)
{
    if (extension == u".zip")
        return QStringLiteral("explorer.exe /root,\"") + saveName + QStringLiteral("\\\"");
    if (extension == u".exe")
        return saveName + QStringLiteral(" /silent");
    return {};
}

bool FileHasSha256(const QString& path, const QString& hex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == hex.toLower();
}

namespace TempFile
{

QString TempFolder()
{
    QString folder = QDir::tempPath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString NewTempFileName()
{
    const QString prefix = QFileInfo(Program::executableName()).completeBaseName().left(3);
    QTemporaryFile file(TempFolder() + prefix + QStringLiteral("XXXXXX.tmp"));
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    return file.fileName();
}

} // namespace TempFile
