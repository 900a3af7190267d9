#pragma once

#include <QString>
#include <memory>

enum class KeyringStatus { Ok, NotFound, Unavailable };

/// A location's SSH password in the system keyring, under the location's name in lower
/// case (names are matched without regard to case). The calls return when the keyring
/// has answered; meanwhile the windows are repainted but take no input.
class PasswordStore
{
public:
    struct Read {
        KeyringStatus status;
        QString password; // empty unless status is Ok
    };

    virtual ~PasswordStore() = default;
    virtual Read read(const QString& location) = 0;
    virtual KeyringStatus write(const QString& location, const QString& password) = 0;
    /// Ok also when there was nothing to remove.
    virtual KeyringStatus remove(const QString& location) = 0;

    /// Set once the user has been told that the keyring cannot be reached, so that a run
    /// tells it only once.
    bool unavailableReported = false;
};

/// The Secret Service keyring through QtKeychain, service name "Werkplekpoort". There is no
/// fallback to a file: without a keyring every call answers Unavailable.
std::unique_ptr<PasswordStore> createPasswordStore();
