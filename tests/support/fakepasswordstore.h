#pragma once

#include "platform/keychain.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

/// A keyring in memory; `reachable = false` plays a desktop without a keyring. A call takes
/// effect at once; its answer comes through the event loop, like the real keyring's, and
/// only while the caller's context lives. While held, answers wait for release().
class FakePasswordStore : public PasswordStore
{
public:
    void read(const QString& key, QObject* context, std::function<void(Read)> done) override
    {
        Read answer{KeyringStatus::Unavailable, {}};
        if (reachable) {
            const auto it = passwords.constFind(key.toLower());
            answer = it == passwords.constEnd() ? Read{KeyringStatus::NotFound, {}}
                                                : Read{KeyringStatus::Ok, *it};
        }
        reply(context, [done = std::move(done), answer] { done(answer); });
    }

    void write(const QString& key, const QString& password, QObject* context,
               std::function<void(KeyringStatus)> done) override
    {
        if (reachable)
            passwords.insert(key.toLower(), password);
        const KeyringStatus status = reachable ? KeyringStatus::Ok : KeyringStatus::Unavailable;
        reply(context, [done = std::move(done), status] { done(status); });
    }

    void remove(const QString& key, QObject* context,
                std::function<void(KeyringStatus)> done) override
    {
        if (reachable)
            passwords.remove(key.toLower());
        const KeyringStatus status = reachable ? KeyringStatus::Ok : KeyringStatus::Unavailable;
        reply(context, [done = std::move(done), status] { done(status); });
    }

    /// Stores a password directly, as if saved earlier.
    void put(const QString& key, const QString& password)
    {
        passwords.insert(key.toLower(), password);
    }

    void hold() { m_held = true; }
    /// Sends the answers that waited, in order.
    void release()
    {
        m_held = false;
        for (const Waiting& waiting : std::exchange(m_waiting, {})) {
            if (waiting.context)
                QTimer::singleShot(0, waiting.context, waiting.answer);
        }
    }
    qsizetype waiting() const { return m_waiting.size(); }

    bool reachable = true;
    QMap<QString, QString> passwords; // by key in lower case

private:
    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> answer;
    };

    void reply(QObject* context, std::function<void()> answer)
    {
        if (m_held)
            m_waiting.append({context, std::move(answer)});
        else
            QTimer::singleShot(0, context, std::move(answer));
    }

    bool m_held = false;
    QList<Waiting> m_waiting;
};
