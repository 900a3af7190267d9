#pragma once

#include <QString>
#include <optional>

class PasswordStore;
class QComboBox;

/// Appends the name of every "*.ini" file directly in the folder (the extension matched
/// in any case), then sorts the list with SortComboBox. The list is not emptied first.
void LoadProfileNames(const QString& folder, QComboBox* list);

/// False for a name that cannot safely become a file in the profiles folder: empty, a path
/// separator or another character a Windows file name cannot hold, "..", a control
/// character, or a character outside Windows-1252.
bool IsValidLocationName(const QString& name);

/// The file of the location in the profiles folder: an existing file whose name matches
/// name + ".ini" without regard to case, else folder/name.ini. "" for an invalid name.
QString LocationFilePath(const QString& profilesFolder, const QString& name);

/// What a location file and the keyring hold for one location.
struct Location {
    QString Server;   // S1
    QString Port;     // ServerPort
    QString Password; // "" when none is stored
};

/// The location's password: the keyring's first, else the old scrambled P1 of its file.
QString LocationPassword(PasswordStore& store, const QString& name, const QString& filePath);

/// The saved location by name; nullopt when the name is invalid or has no file.
std::optional<Location> ReadLocation(const QString& profilesFolder, PasswordStore& store,
                                     const QString& name);

enum class SaveOutcome { Saved, SavedWithoutPassword, Failed };

/// Rebuilds the location's file ([General] ServerPort, [Servers] S1, [pws] P1 empty) in one
/// atomic write, then puts a non-empty password into the keyring and removes an empty one.
/// SavedWithoutPassword: the file was written but the keyring could not be reached.
/// Failed: nothing changed.
SaveOutcome WriteLocation(const QString& profilesFolder, PasswordStore& store, const QString& name,
                          const Location& location);

/// Deletes the location's file (also a read-only one) and its keyring entry. False when
/// the file could not be deleted; the keyring is then left alone.
bool RemoveLocation(const QString& profilesFolder, PasswordStore& store, const QString& name);
