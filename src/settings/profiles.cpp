/*
 * Keeps locations as INI files in a profiles folder, one per name, holding the server and SSH
 * port. The password goes to the keyring under a key built from the name, server and port. Reads
 * fall back to the old scrambled password in the file when the keyring gives none. Saves rebuild
 * the file first and then store the password, and remove stale keyring entries only after the new
 * one is stored. Every asynchronous answer arrives through the event loop on the caller's context
 * object, also when the result is known at once.
 */
#include "profiles.h"

#include "core/iniprofile.h"
#include "encryption.h"
#include "ini.h"
#include "platform/keychain.h"
#include "sorteren.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <algorithm>

namespace
{

const QString kIniSuffix = QStringLiteral(".ini");
// NAME_MAX of the usual Linux file systems, in bytes of the encoded name.
constexpr qsizetype kMaxFileNameBytes = 255;
// A save writes "<file>.XXXXXX" first and renames it.
constexpr qsizetype kSaveFileSuffixBytes = 7;

// An answer known at once still comes through the event loop, as the keyring's do.
void answerLater(QObject* context, std::function<void()> answer)
{
    // Queued, so the answer never runs before the calling function returns, and not at all once
    // context is deleted.
    QMetaObject::invokeMethod(context, std::move(answer), Qt::QueuedConnection);
}

/// The key of the password for the server and port that the location's file names.
QString FileKey(const QString& name, const QString& filePath)
{
    // Uses the server and port now in the file, so it names the entry that the file's last save
    // stored.
    return PasswordKey(
        name, ReadIniValue(filePath, QStringLiteral("Servers"), QStringLiteral("S1")),
        ReadIniValue(filePath, QStringLiteral("General"), QStringLiteral("ServerPort")));
}

/// Removes the entries (the name alone among them: older versions stored it so) and calls
/// done after the last answer; the keyring answers in order.
void removeEntries(PasswordStore& store, QStringList keys, const QString& name, QObject* context,
                   std::function<void()> done)
{
    // Each key is removed once, and only the last removal's answer calls done, which relies on the
    // in-order answers; a failed removal still ends in done.
    keys.append(name);
    keys.removeDuplicates();
    // keys is never empty here, because name was appended.
    const QString last = keys.takeLast();
    for (const QString& key : std::as_const(keys))
        store.remove(key, context, [](KeyringStatus) {});
    store.remove(last, context, [done = std::move(done)](KeyringStatus) { done(); });
}

} // namespace

QStringList LoadProfileNames(const QString& folder)
{
    QStringList names;
    const QDir dir(folder);
    if (!folder.isEmpty() && dir.exists()) {
        // Hidden and system files count too, as in LocationFilePath's search.
        const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& file : files) {
            // A file called just "ini" leaves no name.
            if (file.size() >= 4 && file.right(3).compare(u"ini", Qt::CaseInsensitive) == 0)
                names.append(file.left(file.size() - 4));
        }
    }
    return SortedEntries(names);
}

bool IsValidLocationName(const QString& name)
{
    // ".." anywhere is refused, e.g. "a..b", and so is any character outside Windows-1252.
    if (name.isEmpty() || name.contains(QStringLiteral("..")) || !toWindows1252(name))
        return false;
    for (const QChar c : name) {
        // C0 and C1 control codes and the characters Windows forbids in file names are refused.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0) ||
            QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    return true;
}

bool FitsInFileName(const QString& name)
{
    // Counted in encoded bytes with room for the save's temporary suffix: a name may take up to
    // 244 bytes, since 244 + 4 + 7 = 255.
    return QFile::encodeName(name + kIniSuffix).size() + kSaveFileSuffixBytes <= kMaxFileNameBytes;
}

quint16 PortNumber(const QString& text)
{
    // Digits only, so "", " 22", "+22" and "-1" give 0; "0" gives 0 as well, so 0 always means no
    // usable port.
    if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return 0;
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // Example: "65535" gives 65535 and "65536" gives 0; a digit string too long for toUInt also
    // gives 0.
    return ok && value <= 65535 ? quint16(value) : 0;
}

quint16 SshPortNumber(const QString& text)
{
    // A blank text means the SSH default 22; any other text that is not a port gives 0.
    return text.trimmed().isEmpty() ? quint16(22) : PortNumber(text.trimmed());
}

ServerAddress ReadServerAddress(const QString& text)
{
    // Examples: "[::1]:2222" gives host "::1" and port 2222; "srv:22" gives "srv" and 22;
    // "fe80::1" has several colons and stays whole with port 0 (none given); "[::1]x" and "srv:"
    // are refused.
    const QString value = text.trimmed();
    const auto refused = [&value](const QString& why) {
        return ServerAddress{{}, 0, why.arg(value)};
    };
    QString host = value;
    std::optional<QString> port;
    if (value.startsWith(u'[')) {
        const qsizetype close = value.indexOf(u']');
        if (close < 0)
            return refused(QStringLiteral("In het serveradres \"%1\" ontbreekt de \"]\" na het "
                                          "IPv6-adres."));
        host = value.mid(1, close - 1);
        const QString rest = value.mid(close + 1);
        if (!rest.isEmpty())
            port = rest.startsWith(u':') ? rest.mid(1) : QString();
    } else if (value.count(u':') == 1) {
        const qsizetype colon = value.indexOf(u':');
        host = value.left(colon);
        port = value.mid(colon + 1);
    }
    // Refuses text that names no host, such as ":22" or "[]"; an empty value returns an empty host
    // without error.
    if (host.isEmpty() && value.size() > host.size())
        return refused(QStringLiteral("Het serveradres \"%1\" noemt geen server."));
    if (!port)
        return {host, 0, {}};
    const quint16 number = PortNumber(*port);
    if (number == 0)
        return refused(QStringLiteral("In het serveradres \"%1\" staat na de dubbele punt geen "
                                      "geldig poortnummer (een getal van 1 tot en met 65535)."));
    return {host, number, {}};
}

QString LocationFilePath(const QString& profilesFolder, const QString& name)
{
    if (!IsValidLocationName(name) || profilesFolder.isEmpty())
        return {};
    const QDir dir(profilesFolder);
    const QString fileName = name + kIniSuffix;
    // The exact name is tried first, then a case-insensitive match, so "School" finds
    // "school.ini"; otherwise the path that a new file would get.
    if (dir.exists(fileName))
        return dir.filePath(fileName);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& file : files) {
        if (file.compare(fileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(file);
    }
    return dir.filePath(fileName);
}

QString PasswordKey(const QString& name, const QString& server, const QString& port)
{
    // Example: name "A", server "srv" and port "" give "A|srv:22"; the port is normalised, so ""
    // and "22" share one entry.
    return name + u'|' + server + u':' + QString::number(SshPortNumber(port));
}

void LocationPassword(PasswordStore& store, const QString& name, const QString& filePath,
                      QObject* context, std::function<void(QString)> done)
{
    store.read(FileKey(name, filePath), context,
               [filePath, done = std::move(done)](const PasswordStore::Read& stored) {
                   // Any status but Ok falls back to the scrambled [PWS] P1, which decrypts to ""
                   // when it is absent or unreadable.
                   if (stored.status == KeyringStatus::Ok)
                       done(stored.password);
                   else
                       done(DecryptPassword(
                           ReadIniValue(filePath, QStringLiteral("PWS"), QStringLiteral("P1"))));
               });
}

void ReadLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                  QObject* context, std::function<void(std::optional<Location>)> done)
{
    const QString path = LocationFilePath(profilesFolder, name);
    // A missing file answers nullopt, still through the event loop.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        answerLater(context, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    Location location;
    location.Server = ReadIniValue(path, QStringLiteral("Servers"), QStringLiteral("S1"));
    location.Port = ReadIniValue(path, QStringLiteral("General"), QStringLiteral("ServerPort"));
    LocationPassword(store, name, path, context,
                     [location, done = std::move(done)](const QString& password) mutable {
                         location.Password = password;
                         done(location);
                     });
}

void WriteLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                   const Location& location, QObject* context,
                   std::function<void(SaveOutcome)> done)
{
    const QString path = LocationFilePath(profilesFolder, name);
    // Read before the file is rebuilt, because afterwards the file names the new server and port.
    const QString oldKey = QFileInfo(path).isFile() ? FileKey(name, path) : QString();
    const QString key = PasswordKey(name, location.Server, location.Port);
    // stale ends up holding the old key only when it exists and differs from the new one.
    QStringList stale{oldKey};
    stale.removeAll(key);
    stale.removeAll(QString());
    // The whole file is rebuilt (an old LastPC goes) and written at once, so a failure
    // leaves the old file as it was. The password never goes into the file.
    IniDocument doc;
    // An empty path (an invalid name) fails before any file work; P1 is written empty so that no
    // scrambled password remains in the file.
    const bool built =
        !path.isEmpty() && doc.setSection(QStringLiteral("General"), {}) &&
        doc.setValue(QStringLiteral("General"), QStringLiteral("ServerPort"), location.Port) &&
        doc.setSection(QStringLiteral("Servers"), {}) &&
        doc.setValue(QStringLiteral("Servers"), QStringLiteral("S1"), location.Server) &&
        doc.setSection(QStringLiteral("pws"), {}) &&
        doc.setValue(QStringLiteral("pws"), QStringLiteral("P1"), QString());
    if (!built || !doc.save(path)) {
        answerLater(context, [done = std::move(done)] { done(SaveOutcome::Failed); });
        return;
    }
    if (location.Password.isEmpty()) {
        // The connect will ask for the password.
        removeEntries(store, stale << key, name, context,
                      [done = std::move(done)] { done(SaveOutcome::Saved); });
        return;
    }
    store.write(key, location.Password, context,
                [&store, stale, name, context, done = std::move(done)](KeyringStatus status) {
                    // The old entries stay until the new one is safely stored.
                    if (status != KeyringStatus::Ok)
                        done(SaveOutcome::SavedWithoutPassword);
                    else
                        removeEntries(store, stale, name, context,
                                      [done] { done(SaveOutcome::Saved); });
                });
}

void RemoveLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                    QObject* context, std::function<void(bool)> done)
{
    const QString path = LocationFilePath(profilesFolder, name);
    if (!path.isEmpty()) {
        // Taken while the file still names its server and port.
        const QString key = FileKey(name, path);
        QFile file(path);
        // Write permission is added first, for a file marked read-only.
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
        if (file.remove()) {
            removeEntries(store, {key}, name, context, [done = std::move(done)] { done(true); });
            return;
        }
    }
    // An invalid name or a failed removal, a missing file included, answers false and leaves the
    // keyring as it is.
    answerLater(context, [done = std::move(done)] { done(false); });
}
