#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

enum class KeyringStatus { Ok, NotFound, Unavailable };

/// A location's SSH password in the system keyring, under a key that the caller makes (the
/// settings tie it to the location's name, server and port), in lower case (matched without
/// regard to case). Every call returns at once; `done` is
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
    virtual void read(const QString& key, QObject* context, std::function<void(Read)> done) = 0;
    virtual void write(const QString& key, const QString& password, QObject* context,
                       std::function<void(KeyringStatus)> done) = 0;
    /// Ok also when there was nothing to remove.
    virtual void remove(const QString& key, QObject* context,
                        std::function<void(KeyringStatus)> done) = 0;

    /// Set once the user has been told that the keyring cannot be reached, so that a run
    /// tells it only once.
    bool unavailableReported = false;
};

/// Linux: the Secret Service keyring through QtKeychain, service name "Werkplekpoort".
/// Windows: the Credential Manager, a generic credential "Werkplekpoort/<key>" per
/// key. There is no fallback to a file: without a keyring every call answers
/// Unavailable.
std::unique_ptr<PasswordStore> createPasswordStore();
