#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

enum class KeyringStatus { Ok, NotFound, Unavailable };

/// A location's SSH password in the system keyring, under the location's name in lower
/// case (names are matched without regard to case). Every call returns at once; `done` is
/// called later from the event loop, never before the call has returned, and never once
/// `context` is destroyed, so destroying the caller cancels the answer. The keyring still
/// carries out a write or remove whose caller is gone. Calls are answered in order.
class PasswordStore
{
public:
    struct Read {
        KeyringStatus status;
        QString password; // empty unless status is Ok
    };

    virtual ~PasswordStore() = default;
    virtual void read(const QString& location, QObject* context,
                      std::function<void(Read)> done) = 0;
    virtual void write(const QString& location, const QString& password, QObject* context,
                       std::function<void(KeyringStatus)> done) = 0;
    /// Ok also when there was nothing to remove.
    virtual void remove(const QString& location, QObject* context,
                        std::function<void(KeyringStatus)> done) = 0;

    /// Set once the user has been told that the keyring cannot be reached, so that a run
    /// tells it only once.
    bool unavailableReported = false;
};

/// Linux: the Secret Service keyring through QtKeychain, service name "Werkplekpoort".
/// Windows: the Credential Manager, a generic credential "Werkplekpoort/<location>" per
/// location. There is no fallback to a file: without a keyring every call answers
/// Unavailable.
std::unique_ptr<PasswordStore> createPasswordStore();
