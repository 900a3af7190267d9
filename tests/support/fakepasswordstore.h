#pragma once

#include "platform/keychain.h"

#include <QMap>

/// A keyring in memory; `reachable = false` plays a desktop without a keyring.
class FakePasswordStore : public PasswordStore
{
public:
    Read read(const QString& location) override
    {
        if (!reachable)
            return {KeyringStatus::Unavailable, {}};
        const auto it = passwords.constFind(location.toLower());
        if (it == passwords.constEnd())
            return {KeyringStatus::NotFound, {}};
        return {KeyringStatus::Ok, *it};
    }

    KeyringStatus write(const QString& location, const QString& password) override
    {
        if (!reachable)
            return KeyringStatus::Unavailable;
        passwords.insert(location.toLower(), password);
        return KeyringStatus::Ok;
    }

    KeyringStatus remove(const QString& location) override
    {
        if (!reachable)
            return KeyringStatus::Unavailable;
        return passwords.remove(location.toLower()) ? KeyringStatus::Ok : KeyringStatus::NotFound;
    }

    bool reachable = true;
    QMap<QString, QString> passwords; // by location name in lower case
};
