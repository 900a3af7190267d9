#pragma once

class QByteArray;
class QString;

/// Passwords in the program's memory: wiped once they are no longer needed, and kept out of
/// core dumps and out of reach of other processes' debuggers where the system allows.
namespace SecretMemory
{

/// Overwrites the text's characters with zeros and empties it. A buffer that another copy
/// still shares (or a literal) is only let go: its last holder wipes it.
void wipe(QString& text);
void wipe(QByteArray& bytes);

/// Linux: the process is no longer dumpable (no core file, no ptrace by the user's other
/// processes). Windows: nothing; its crash dumps are off unless an administrator turns them
/// on, and the user's own processes may read this one's memory whatever it does.
void keepOutOfDumps();

} // namespace SecretMemory
