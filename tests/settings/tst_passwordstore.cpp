#include "answer.h"
#include "platform/keychain.h"
#include "settings/ini.h"
#include "settings/profiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs against the real Secret Service; scripts/test.sh starts a private one and sets
// WPP_KEYRING, so the user's own keyring is never touched.
class TestPasswordStore : public QObject
{
    Q_OBJECT

private slots:
    void writeReadRemove();
    void goneCallerIsNotAnswered();
    void locationPasswordBelongsToItsServer();
    void unreachableKeyring();
    void unreachableKeyringProbe();

private:
    static void needKeyring()
    {
        if (qEnvironmentVariableIsEmpty("WPP_KEYRING"))
            QSKIP("no private keyring (run through scripts/test.sh)");
    }

    // Each call answers once, from the event loop, after it has returned.
    template <typename T> static void waitFor(const Answer<T>& answer)
    {
        QCOMPARE(answer.calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(answer.calls, 1, 30000);
    }
    PasswordStore::Read read(const QString& location)
    {
        Answer<PasswordStore::Read> answer;
        m_store->read(location, this, answer.callback());
        waitFor(answer);
        return answer.value.value_or(PasswordStore::Read{KeyringStatus::Unavailable, "<none>"});
    }
    KeyringStatus write(const QString& location, const QString& password)
    {
        Answer<KeyringStatus> answer;
        m_store->write(location, password, this, answer.callback());
        waitFor(answer);
        return answer.value.value_or(KeyringStatus::Unavailable);
    }
    KeyringStatus remove(const QString& location)
    {
        Answer<KeyringStatus> answer;
        m_store->remove(location, this, answer.callback());
        waitFor(answer);
        return answer.value.value_or(KeyringStatus::Unavailable);
    }

    std::unique_ptr<PasswordStore> m_store = createPasswordStore();
};

void TestPasswordStore::writeReadRemove()
{
    needKeyring();
    const QString location = QStringLiteral("Tst-Locatie");
    const QString password = QStringLiteral(u"geheim €ł \U0001F511 \"'=");

    QCOMPARE(write(location, password), KeyringStatus::Ok);
    auto stored = read(QStringLiteral("TST-locatie")); // names match in any case
    QCOMPARE(stored.status, KeyringStatus::Ok);
    QCOMPARE(stored.password, password);

    QCOMPARE(write(location, QStringLiteral("ander")), KeyringStatus::Ok);
    QCOMPARE(read(location).password, QStringLiteral("ander"));
    QCOMPARE(read(QStringLiteral("Tst-Andere")).status, KeyringStatus::NotFound);

    QCOMPARE(remove(location), KeyringStatus::Ok);
    stored = read(location);
    QCOMPARE(stored.status, KeyringStatus::NotFound);
    QCOMPARE(stored.password, QString());
    QCOMPARE(remove(location), KeyringStatus::Ok); // nothing left to remove
}

void TestPasswordStore::goneCallerIsNotAnswered()
{
    needKeyring();
    const QString location = QStringLiteral("Tst-Weg");
    int answers = 0;
    auto caller = std::make_unique<QObject>();
    m_store->write(location, QStringLiteral("pw"), caller.get(),
                   [&answers](KeyringStatus) { ++answers; });
    m_store->read(location, caller.get(), [&answers](const PasswordStore::Read&) { ++answers; });
    caller.reset();

    // The keyring answers in order: once a later read is answered, the earlier calls are
    // too. The write went through, but its gone caller heard nothing.
    QCOMPARE(read(location).password, QStringLiteral("pw"));
    QCOMPARE(answers, 0);
    QCOMPARE(remove(location), KeyringStatus::Ok);
    QCOMPARE(answers, 0);
}

// Through the locations' own calls: a password is found only for the server and port it was
// saved for, and no entry is left behind.
void TestPasswordStore::locationPasswordBelongsToItsServer()
{
    needKeyring();
    QTemporaryDir places;
    QVERIFY(places.isValid());
    const QString name = QStringLiteral("Tst-Plek");
    const QString file = places.filePath(name + QStringLiteral(".ini"));
    const auto readPassword = [&] {
        Answer<std::optional<Location>> answer;
        ReadLocation(places.path(), *m_store, name, this, answer.callback());
        waitFor(answer);
        return answer.value && *answer.value ? (*answer.value)->Password
                                             : QStringLiteral("<no location>");
    };
    const auto save = [&](const QString& server, const QString& password) {
        Answer<SaveOutcome> answer;
        WriteLocation(places.path(), *m_store, name,
                      Location{server, QStringLiteral("2222"), password}, this, answer.callback());
        waitFor(answer);
        return answer.value.value_or(SaveOutcome::Failed);
    };
    const auto setFile = [&](const QString& section, const QString& key, const QString& value) {
        WriteIniValue(file, section, key, value);
    };
    const QString school = PasswordKey(name, QStringLiteral("ssh.tst.nl"), QStringLiteral("2222"));
    const QString other = PasswordKey(name, QStringLiteral("ssh.ander.nl"), QStringLiteral("2222"));

    // An older version's entry under the name alone is not used, and goes with the next save.
    QCOMPARE(write(name, QStringLiteral("oud")), KeyringStatus::Ok);
    QCOMPARE(save(QStringLiteral("ssh.tst.nl"), QString()), SaveOutcome::Saved);
    QCOMPARE(write(name, QStringLiteral("oud")), KeyringStatus::Ok);
    QCOMPARE(readPassword(), QString());
    QCOMPARE(save(QStringLiteral("ssh.tst.nl"), QStringLiteral("nieuw")), SaveOutcome::Saved);
    QCOMPARE(read(name).status, KeyringStatus::NotFound);
    QCOMPARE(readPassword(), QStringLiteral("nieuw"));

    // Another server or port in the file finds nothing; the entry itself stays.
    setFile(QStringLiteral("Servers"), QStringLiteral("S1"), QStringLiteral("ssh.ander.nl"));
    QCOMPARE(readPassword(), QString());
    setFile(QStringLiteral("Servers"), QStringLiteral("S1"), QStringLiteral("ssh.tst.nl"));
    setFile(QStringLiteral("General"), QStringLiteral("ServerPort"), QStringLiteral("22"));
    QCOMPARE(readPassword(), QString());
    setFile(QStringLiteral("General"), QStringLiteral("ServerPort"), QStringLiteral("2222"));
    QCOMPARE(readPassword(), QStringLiteral("nieuw"));

    // Saved for another server: the old server's entry goes.
    QCOMPARE(save(QStringLiteral("ssh.ander.nl"), QStringLiteral("ander")), SaveOutcome::Saved);
    QCOMPARE(read(school).status, KeyringStatus::NotFound);
    QCOMPARE(read(other).password, QStringLiteral("ander"));

    // Deleted: nothing of it stays in the keyring.
    QCOMPARE(write(name, QStringLiteral("oud")), KeyringStatus::Ok);
    Answer<bool> removed;
    RemoveLocation(places.path(), *m_store, name, this, removed.callback());
    waitFor(removed);
    QCOMPARE(removed.value, std::optional<bool>(true));
    QCOMPARE(read(other).status, KeyringStatus::NotFound);
    QCOMPARE(read(name).status, KeyringStatus::NotFound);
}

void TestPasswordStore::unreachableKeyring()
{
    // Run the probe below in a child whose session bus does not exist.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/wpp-bus"));
    env.insert(QStringLiteral("WPP_PROBE_NO_KEYRING"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("unreachableKeyringProbe")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestPasswordStore::unreachableKeyringProbe()"),
             output.constData());
}

void TestPasswordStore::unreachableKeyringProbe()
{
    if (qEnvironmentVariableIsEmpty("WPP_PROBE_NO_KEYRING"))
        QSKIP("runs inside unreachableKeyring");
    QCOMPARE(write(QStringLiteral("School"), QStringLiteral("pw")), KeyringStatus::Unavailable);
    const auto stored = read(QStringLiteral("School"));
    QCOMPARE(stored.status, KeyringStatus::Unavailable);
    QCOMPARE(stored.password, QString());
    QCOMPARE(remove(QStringLiteral("School")), KeyringStatus::Unavailable);
}

QTEST_GUILESS_MAIN(TestPasswordStore)
#include "tst_passwordstore.moc"
