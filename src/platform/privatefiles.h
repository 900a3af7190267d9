#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

/// The program's own folders and files are readable only by the user. What already exists
/// keeps its mode: only what the program creates is made private. Windows: "private" is an
/// access list of the user's account alone that the folder's rules do not reach; a private
/// folder passes it on to what is made in it.
namespace PrivateFiles
{

/// Creates the folder and its missing parents, each with mode 0700. True when the path is a
/// folder afterwards.
bool makeFolder(const QString& path);

/// Opens the save file for writing; when its target does not exist yet, the new file gets
/// mode 0600, otherwise the target's mode. Windows: the file takes the access list of its
/// folder (the save file's own name is not known to set one of its own).
bool openForSave(QSaveFile& file);

/// Writes the bytes to path at once (a new file, then renamed over the old one); the new
/// file is private when path did not exist, else it gets the mode (Windows: the access
/// list) of the old one. False when nothing was written.
bool save(const QString& path, const QByteArray& bytes);

/// Creates an empty file with mode 0600 when path does not exist yet, for a file that
/// another library appends to. True when the file exists afterwards.
bool createIfMissing(const QString& path);

} // namespace PrivateFiles
