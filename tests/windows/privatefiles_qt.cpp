// The private files as the SSH test needs them while the platform folder has no Windows build:
// Qt's own folder and file calls, without the access rules that keep them private. The test
// links wpp_platform instead once that builds for Windows.

#include "platform/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace PrivateFiles
{

bool makeFolder(const QString& path)
{
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

bool openForSave(QSaveFile& file)
{
    return file.open(QIODevice::WriteOnly);
}

bool save(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!openForSave(file))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool createIfMissing(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    return QFileInfo(path).isFile();
}

} // namespace PrivateFiles
