#include "answer.h"
#include "platform/keychain.h"

#include <QProcess>
#include <QTest>

// Runs against the real Secret Service; scripts/test.sh starts a private one and sets
// WPP_KEYRING, so the user's own keyring is never touched.
class TestPasswordStore : public QObject
{
    Q_OBJECT

private slots:
    void writeReadRemove();
    void goneCallerIsNotAnswered();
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
