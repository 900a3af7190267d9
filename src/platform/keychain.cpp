/*
 * Stores passwords in the system keyring through QtKeychain under one service name, keyed by the
 * lower-cased location. Each call runs a job on the stack to its end in a nested event loop and
 * maps the job's error to a KeyringStatus. A program that ends first counts as Unavailable.
 */
#include "keychain.h"

#include "platform/eventwait.h"

#include <qt6keychain/keychain.h>

namespace
{

const QString kService = QStringLiteral("Werkplekpoort");

KeyringStatus statusOf(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return KeyringStatus::Ok;
    case QKeychain::EntryNotFound:
        return KeyringStatus::NotFound;
    default:
        return KeyringStatus::Unavailable;
    }
}

// QtKeychain answers asynchronously. User input waits so that no handler runs twice while
// the keyring is being asked; painting and timers go on. False when the program ends first.
bool runToEnd(QKeychain::Job& job, const QString& location)
{
    // The job lives on the caller's stack, so it must not delete itself.
    job.setAutoDelete(false);
    // No plain-text storage when the keyring is missing.
    job.setInsecureFallback(false);
    // Lower-cased, so locations that differ only in case share one entry.
    job.setKey(location.toLower());
    EventWait wait;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&wait] { wait.finish(); });
    job.start();
    return wait.run(-1, QEventLoop::ExcludeUserInputEvents) == EventWait::End::Finished;
}

class KeychainPasswordStore : public PasswordStore
{
public:
    Read read(const QString& location) override
    {
        QKeychain::ReadPasswordJob job(kService);
        if (!runToEnd(job, location))
            return {KeyringStatus::Unavailable, QString()};
        const KeyringStatus status = statusOf(job);
        // The text is returned only when the read succeeded.
        return {status, status == KeyringStatus::Ok ? job.textData() : QString()};
    }

    KeyringStatus write(const QString& location, const QString& password) override
    {
        QKeychain::WritePasswordJob job(kService);
        job.setTextData(password);
        if (!runToEnd(job, location))
            return KeyringStatus::Unavailable;
        return statusOf(job);
    }

    KeyringStatus remove(const QString& location) override
    {
        QKeychain::DeletePasswordJob job(kService);
        if (!runToEnd(job, location))
            return KeyringStatus::Unavailable;
        const KeyringStatus status = statusOf(job);
        // Removing an entry that is not there counts as done.
        return status == KeyringStatus::NotFound ? KeyringStatus::Ok : status;
    }
};

} // namespace

std::unique_ptr<PasswordStore> createPasswordStore()
{
    return std::make_unique<KeychainPasswordStore>();
}
