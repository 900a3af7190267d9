#include "profiles.h"

#include "encryption.h"
#include "ini.h"
#include "platform/iniprofile.h"
#include "platform/keychain.h"
#include "sorteren.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

const QString kIniSuffix = QStringLiteral(".ini");

} // namespace

void LoadProfileNames(const QString& folder, QComboBox* list)
{
    const QDir dir(folder);
    if (!folder.isEmpty() && dir.exists()) {
        const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& file : files) {
            // A file called just "ini" leaves no name.
            if (file.size() >= 4 && file.right(3).compare(u"ini", Qt::CaseInsensitive) == 0)
                list->addItem(file.left(file.size() - 4));
        }
    }
    SortComboBox(list);
}

bool IsValidLocationName(const QString& name)
{
    if (name.isEmpty() || name.contains(QStringLiteral("..")) || !toWindows1252(name))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0) ||
            QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    return true;
}

QString LocationFilePath(const QString& profilesFolder, const QString& name)
{
    if (!IsValidLocationName(name) || profilesFolder.isEmpty())
        return {};
    const QDir dir(profilesFolder);
    const QString fileName = name + kIniSuffix;
    if (dir.exists(fileName))
        return dir.filePath(fileName);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& file : files) {
        if (file.compare(fileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(file);
    }
    return dir.filePath(fileName);
}

QString LocationPassword(PasswordStore& store, const QString& name, const QString& filePath)
{
    const PasswordStore::Read stored = store.read(name);
    if (stored.status == KeyringStatus::Ok)
        return stored.password;
    return DecryptPassword(ReadIniValue(filePath, QStringLiteral("PWS"), QStringLiteral("P1")));
}

std::optional<Location> ReadLocation(const QString& profilesFolder, PasswordStore& store,
                                     const QString& name)
{
    const QString path = LocationFilePath(profilesFolder, name);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    Location location;
    location.Server = ReadIniValue(path, QStringLiteral("Servers"), QStringLiteral("S1"));
    location.Port = ReadIniValue(path, QStringLiteral("General"), QStringLiteral("ServerPort"));
    location.Password = LocationPassword(store, name, path);
    return location;
}

SaveOutcome WriteLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                          const Location& location)
{
    const QString path = LocationFilePath(profilesFolder, name);
    if (path.isEmpty())
        return SaveOutcome::Failed;
    // The whole file is rebuilt (an old LastPC goes) and written at once, so a failure
    // leaves the old file as it was. The password never goes into the file.
    IniDocument doc;
    const bool built =
        doc.setSection(QStringLiteral("General"), {}) &&
        doc.setValue(QStringLiteral("General"), QStringLiteral("ServerPort"), location.Port) &&
        doc.setSection(QStringLiteral("Servers"), {}) &&
        doc.setValue(QStringLiteral("Servers"), QStringLiteral("S1"), location.Server) &&
        doc.setSection(QStringLiteral("pws"), {}) &&
        doc.setValue(QStringLiteral("pws"), QStringLiteral("P1"), QString());
    if (!built || !doc.save(path))
        return SaveOutcome::Failed;
    if (location.Password.isEmpty()) {
        store.remove(name); // the connect will ask for the password
        return SaveOutcome::Saved;
    }
    return store.write(name, location.Password) == KeyringStatus::Ok
               ? SaveOutcome::Saved
               : SaveOutcome::SavedWithoutPassword;
}

bool RemoveLocation(const QString& profilesFolder, PasswordStore& store, const QString& name)
{
    const QString path = LocationFilePath(profilesFolder, name);
    if (path.isEmpty())
        return false;
    QFile file(path);
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    if (!file.remove())
        return false;
    store.remove(name);
    return true;
}
