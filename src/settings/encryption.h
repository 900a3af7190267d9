#pragma once

#include <QString>
#include <optional>

/// The key digit of EncryptPassword: 1 to 9, each equally likely.
int RandomPasswordKey();

/// The old reversible scrambling of the stored password: the key digit, then every
/// character's Windows-1252 code raised by the key. nullopt when a character is not in
/// Windows-1252 or its code plus the key passes 255, so nothing is ever stored wrong.
std::optional<QString> EncryptPassword(const QString& password, int key = RandomPasswordKey());

/// Undoes EncryptPassword. "" for a text shorter than two characters and for a text that
/// no EncryptPassword can have made (no leading digit, a code below the key).
QString DecryptPassword(const QString& scrambled);
