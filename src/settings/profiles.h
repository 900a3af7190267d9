#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class PasswordStore;
class QObject;

/// The name of every "*.ini" file directly in the folder (the extension matched in any
/// case), sorted as SortedEntries does; empty when the folder does not exist.
QStringList LoadProfileNames(const QString& folder);

/// False for a name that cannot safely become a file in the profiles folder: empty, a path
/// separator or another character a Windows file name cannot hold, "..", a control
/// character, or a character outside Windows-1252.
bool IsValidLocationName(const QString& name);

/// False when the location's file name (name + ".ini") is too long for the file system, with
/// room left for the temporary file that a save writes beside it.
bool FitsInFileName(const QString& name);

/// A port as a location or the settings write it: a whole number from 1 to 65535 in digits
/// (leading zeros allowed); 0 for anything else.
quint16 PortNumber(const QString& text);

/// The SSH port a location's "ServerPort" gives: 22 when it is empty, 0 when it is no port.
quint16 SshPortNumber(const QString& text);

/// A server value as a location or the location field holds it: a name or address, or
/// "server:port" with its SSH port, or an IPv6 address in brackets with or without a port
/// ("[::1]:22"); an IPv6 address without brackets names no port.
struct ServerAddress {
    QString host;
    quint16 port = 0; ///< 0: the value names no port
    QString error;    ///< why the value cannot be used, as a sentence; "" when it can
};
ServerAddress ReadServerAddress(const QString& text);

/// The file of the location in the profiles folder: an existing file whose name matches
/// name + ".ini" without regard to case, else folder/name.ini. "" for an invalid name.
QString LocationFilePath(const QString& profilesFolder, const QString& name);

/// What a location file and the keyring hold for one location.
struct Location {
    QString Server;   // S1
    QString Port;     // ServerPort
    QString Password; // "" when none is stored
};

/// The keyring's key for a location's password: the name with the server and the SSH port
/// it was saved for, so that a password never follows a location to another server. Names
/// hold no "|", so no two locations share a key, nor with the name alone that older
/// versions used.
QString PasswordKey(const QString& name, const QString& server, const QString& port);

// The calls below that need the keyring return at once. `done` is called later from the
// event loop, never before the call has returned, and never once `context` is destroyed.

/// The location's password: the keyring's for the server and port of its file, else the old
/// scrambled P1 of that file. An entry stored under the name alone is not used.
void LocationPassword(PasswordStore& store, const QString& name, const QString& filePath,
                      QObject* context, std::function<void(QString)> done);

/// The saved location by name; nullopt when the name is invalid or has no file.
void ReadLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                  QObject* context, std::function<void(std::optional<Location>)> done);

enum class SaveOutcome { Saved, SavedWithoutPassword, Failed };

/// Rebuilds the location's file ([General] ServerPort, [Servers] S1, [pws] P1 empty) in one
/// atomic write, then puts a non-empty password into the keyring and removes an empty one.
/// The entries that no longer belong to it go: the one for the server and port the file had
/// before, and the one under the name alone.
/// SavedWithoutPassword: the file was written but the keyring could not be reached.
/// Failed: nothing changed.
void WriteLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                   const Location& location, QObject* context,
                   std::function<void(SaveOutcome)> done);

/// Deletes the location's file (also a read-only one) and its keyring entries (also one
/// under the name alone). False when
/// the file could not be deleted; the keyring is then left alone.
void RemoveLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                    QObject* context, std::function<void(bool)> done);
