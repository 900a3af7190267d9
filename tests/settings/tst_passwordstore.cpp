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
    void unreachableKeyring();
    void unreachableKeyringProbe();

private:
    static void needKeyring()
    {
        if (qEnvironmentVariableIsEmpty("WPP_KEYRING"))
            QSKIP("no private keyring (run through scripts/test.sh)");
    }
};

void TestPasswordStore::writeReadRemove()
{
    needKeyring();
    const auto store = createPasswordStore();
    const QString location = QStringLiteral("Tst-Locatie");
    const QString password = QStringLiteral(u"geheim €ł \U0001F511 \"'=");

    QCOMPARE(store->write(location, password), KeyringStatus::Ok);
    auto read = store->read(QStringLiteral("TST-locatie")); // names match in any case
    QCOMPARE(read.status, KeyringStatus::Ok);
    QCOMPARE(read.password, password);

    QCOMPARE(store->write(location, QStringLiteral("ander")), KeyringStatus::Ok);
    QCOMPARE(store->read(location).password, QStringLiteral("ander"));
    QCOMPARE(store->read(QStringLiteral("Tst-Andere")).status, KeyringStatus::NotFound);

    QCOMPARE(store->remove(location), KeyringStatus::Ok);
    read = store->read(location);
    QCOMPARE(read.status, KeyringStatus::NotFound);
    QCOMPARE(read.password, QString());
    QCOMPARE(store->remove(location), KeyringStatus::Ok); // nothing left to remove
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
    const auto store = createPasswordStore();
    QCOMPARE(store->write(QStringLiteral("School"), QStringLiteral("pw")),
             KeyringStatus::Unavailable);
    const auto read = store->read(QStringLiteral("School"));
    QCOMPARE(read.status, KeyringStatus::Unavailable);
    QCOMPARE(read.password, QString());
    QCOMPARE(store->remove(QStringLiteral("School")), KeyringStatus::Unavailable);
}

QTEST_GUILESS_MAIN(TestPasswordStore)
#include "tst_passwordstore.moc"
