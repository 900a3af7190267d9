#include "privatefiles.h"

#include <QFileInfo>
#include <QSaveFile>

namespace PrivateFiles
{

bool openForSave(QSaveFile& file)
{
    const bool exists = QFileInfo::exists(file.fileName());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The new file is still empty here: nothing is written before it is private.
    if (!exists && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    return true;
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

} // namespace PrivateFiles
