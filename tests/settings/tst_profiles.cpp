/*
 * Tests the helpers that list, name, read, write and remove location files kept as .ini files in
 * one folder, with passwords held in a fake password store. Before each test, init gives a fresh
 * temporary folder and an empty store. put writes files into that folder and contents reads them
 * back. ReadLocation, WriteLocation and RemoveLocation answer through a callback tied to a caller
 * object. The read, write and remove wrappers pass this test object as the caller and wait for
 * that answer. The tests expect passwords under keys such as school|ssh.school.nl:2222, made of
 * the lower-case location name, the server and the port.
 */
#include "answer.h"
#include "fakepasswordstore.h"
#include "settings/encryption.h"
#include "settings/profiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// Each private slot is one QtTest test function, and a _data slot feeds rows to the slot of the
// same name. init runs before every one of them.
class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void loadProfileNames_data();
    void loadProfileNames();
    void loadProfileNamesFromMissingFolder();
    void validLocationName_data();
    void validLocationName();
    void locationFilePath();
    void readServerAddress_data();
    void readServerAddress();
    void readLocation_data();
    void readLocation();
    void readLocationNeedsFileAndGoodName();
    void readLocationForAGoneCaller();
    void writeLocation();
    void writeLocationWithoutKeyring();
    void writeLocationKeepsModes();
    void writeLocationFailureChangesNothing();
    void removeLocation();

private:
    // Only valid after init has created m_dir; every helper below works relative to this folder.
    QString folder() const { return m_dir->path(); }
    // Creates or truncates the file. A failed open makes QVERIFY record the failure and return
    // from put alone, so the calling test goes on with the file missing.
    void put(const QString& name, const QByteArray& bytes)
    {
        QFile f(QDir(folder()).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray contents(const QString& name) const
    {
        QFile f(QDir(folder()).filePath(name));
        // An unreadable or absent file gives "<missing>" rather than empty bytes, so it cannot
        // pass for an expected empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The answer comes from the event loop, after the call has returned, and only once.
    static void waitFor(const int& calls)
    {
        // calls is taken by reference so the retry loop sees the increment the callback makes. The
        // first check proves the callback did not run inside the call; QTRY_COMPARE then spins the
        // event loop until the count reaches 1 or the default timeout expires.
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
    }
    // answer.value holds an optional of the callback's optional; value_or flattens "no answer
    // arrived" into "no location", which the following checks then reject.
    std::optional<Location> read(const QString& name)
    {
        Answer<std::optional<Location>> answer;
        ReadLocation(folder(), m_store, name, this, answer.callback());
        waitFor(answer.calls);
        return answer.value.value_or(std::nullopt);
    }
    // The folder is a parameter so that tests can write into a folder that does not exist.
    // SaveOutcome(-1) is returned when no answer arrived.
    SaveOutcome write(const QString& profilesFolder, const QString& name, const Location& location)
    {
        Answer<SaveOutcome> answer;
        WriteLocation(profilesFolder, m_store, name, location, this, answer.callback());
        waitFor(answer.calls);
        return answer.value.value_or(SaveOutcome(-1));
    }
    // A missing answer counts as a failed removal.
    bool remove(const QString& name)
    {
        Answer<bool> answer;
        RemoveLocation(folder(), m_store, name, this, answer.callback());
        waitFor(answer.calls);
        return answer.value.value_or(false);
    }

    // Held by pointer so init can swap in a new folder per test; QTemporaryDir deletes its folder
    // when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Tests fill passwords directly or through put and set reachable to simulate a keyring that
    // cannot be reached.
    FakePasswordStore m_store;
};

void TestProfiles::init()
{
    // Assigning the new folder destroys the previous one, so files from the last test are gone.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Resets every stored password and the reachable flag, so no test sees another's entries.
    m_store = FakePasswordStore();
}

void TestProfiles::loadProfileNames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("extension in any case, other files left out")
        << QStringList{"School.ini", "thuis.INI", "notes.txt"} << QStringList{"School", "thuis"};
    // The name is the file name minus its last four characters whenever the last three spell ini
    // in any case, dot or not: "Schoolini" (9 characters) gives the first 5, "Schoo".
    QTest::newRow("only the last three characters count")
        << QStringList{"Schoolini"} << QStringList{"Schoo"};
    // ".ini" minus four characters is empty and is left out, while "a.ini" gives "a".
    QTest::newRow("\".ini\" gives an empty name, which is dropped")
        << QStringList{".ini", "a.ini"} << QStringList{"a"};
    // "ini" is shorter than four characters and yields nothing, even though it ends in ini.
    QTest::newRow("\"ini\" gives no name") << QStringList{"ini", "b.Ini"} << QStringList{"b"};
    // Sorting is by character code, so "C" (67) comes before "a" (97).
    QTest::newRow("plain character order")
        << QStringList{"b.ini", "a.ini", "C.ini"} << QStringList{"C", "a", "b"};
    QTest::newRow("empty folder") << QStringList{} << QStringList{};
}

void TestProfiles::loadProfileNames()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, names);
    for (const QString& file : files)
        put(file, "[General]\r\n");
    // A directory whose name ends in .ini must not appear among the names.
    QDir(folder()).mkdir(QStringLiteral("sub.ini")); // folders are no locations

    QCOMPARE(LoadProfileNames(folder()), names);
}

void TestProfiles::loadProfileNamesFromMissingFolder()
{
    // A folder that does not exist and an empty path both give an empty list, not an error.
    QCOMPARE(LoadProfileNames(QDir(folder()).filePath(QStringLiteral("none"))), QStringList());
    QCOMPARE(LoadProfileNames(QString()), QStringList());
}

void TestProfiles::validLocationName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    // The rows reject path separators, "..", the characters :*?"<>|, control characters including
    // tab, newline and DEL, and characters outside Windows-1252 (Ł), while é is accepted.
    QTest::newRow("plain") << "School" << true;
    QTest::newRow("spaces, digits, accents") << QStringLiteral(u"Café de Brug 2") << true;
    QTest::newRow("host name") << "school.example.nl" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot dot backslash") << "..\\Windows\\evil" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("dot dot inside") << "a..b" << false;
    QTest::newRow("colon") << "C:school" << false;
    QTest::newRow("star") << "sch*" << false;
    QTest::newRow("question mark") << "sch?" << false;
    QTest::newRow("quote") << "\"x\"" << false;
    QTest::newRow("angle brackets") << "<x>" << false;
    QTest::newRow("pipe") << "a|b" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("newline") << "a\nb" << false;
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << false;
    QTest::newRow("not in Windows-1252") << QStringLiteral(u"Łódź") << false;
}

void TestProfiles::validLocationName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsValidLocationName(name), valid);
    // LocationFilePath must return an empty path exactly for the names IsValidLocationName
    // rejects, so no invalid name ever reaches the file system.
    QCOMPARE(LocationFilePath(folder(), name).isEmpty(), !valid);
}

void TestProfiles::locationFilePath()
{
    // An existing file is found without regard to case and keeps its spelling on disk; a name with
    // no file gets name plus ".ini". An empty folder path gives no path at all.
    put(QStringLiteral("Thuis.INI"), "");
    const QDir dir(folder());
    QCOMPARE(LocationFilePath(folder(), QStringLiteral("thuis")),
             dir.filePath(QStringLiteral("Thuis.INI")));
    QCOMPARE(LocationFilePath(folder(), QStringLiteral("School")),
             dir.filePath(QStringLiteral("School.ini")));
    QCOMPARE(LocationFilePath(QString(), QStringLiteral("School")), QString());
}

void TestProfiles::readServerAddress_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");      // 0: none named
    QTest::addColumn<QString>("error"); // the start of the cause; "" when the value is usable
    // Every rejected port must produce an error that begins with this message, filled in with the
    // whole value.
    const QString noPort = QStringLiteral("In het serveradres \"%1\" staat na de dubbele punt "
                                          "geen geldig poortnummer");
    // Valid ports run from 1 to 65535: 0 and 65536 are both refused, and an address without a port
    // gives 0.
    QTest::newRow("name") << "ssh.school.nl"
                          << "ssh.school.nl" << 0 << "";
    QTest::newRow("name and port") << "ssh.school.nl:2222"
                                   << "ssh.school.nl" << 2222 << "";
    QTest::newRow("address and port") << "127.0.0.1:1"
                                      << "127.0.0.1" << 1 << "";
    QTest::newRow("blanks around") << " 127.0.0.1:22 "
                                   << "127.0.0.1" << 22 << "";
    QTest::newRow("highest port") << "school:65535"
                                  << "school" << 65535 << "";
    QTest::newRow("port 0") << "school:0"
                            << "" << 0 << noPort.arg(QStringLiteral("school:0"));
    QTest::newRow("port too high") << "school:65536"
                                   << "" << 0 << noPort.arg(QStringLiteral("school:65536"));
    QTest::newRow("letters after the colon") << "school:ssh"
                                             << "" << 0 << noPort.arg(QStringLiteral("school:ssh"));
    QTest::newRow("nothing after the colon") << "school:"
                                             << "" << 0 << noPort.arg(QStringLiteral("school:"));
    // A port with nothing before the colon names no server and is an error.
    QTest::newRow("no server") << ":22"
                               << "" << 0 << "Het serveradres \":22\" noemt geen server.";
    // Several colons without brackets are read as one IPv6 host with no port; brackets are needed
    // to add a port, as in "[fe80::1]:22".
    QTest::newRow("IPv6 without port") << "::1"
                                       << "::1" << 0 << "";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "::1" << 0 << "";
    QTest::newRow("IPv6 and port") << "[fe80::1]:22"
                                   << "fe80::1" << 22 << "";
    // After the closing bracket only a colon may start the port, so "]22" is a port error.
    QTest::newRow("IPv6, port without colon") << "[::1]22"
                                              << "" << 0 << noPort.arg(QStringLiteral("[::1]22"));
    QTest::newRow("IPv6 without closing bracket")
        << "[::1:22"
        << "" << 0 << "In het serveradres \"[::1:22\" ontbreekt de \"]\"";
    // An empty value is not an error: empty host, port 0.
    QTest::newRow("empty") << ""
                           << "" << 0 << "";
}

void TestProfiles::readServerAddress()
{
    QFETCH(QString, value);
    QFETCH(QString, error);
    const ServerAddress address = ReadServerAddress(value);
    // Only the start of the message is checked because the cause may add more text after it. On
    // failure, the actual error is printed.
    QVERIFY2(error.isEmpty() ? address.error.isEmpty() : address.error.startsWith(error),
             qPrintable(address.error));
    QTEST(address.host, "host");
    // The port is converted to int to match the int column.
    QTEST(int(address.port), "port");
}

void TestProfiles::readLocation_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("keyring"); // "" : nothing in the keyring
    QTest::addColumn<QString>("key");     // where the keyring holds it
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("password");

    // The scrambled P1 is made with EncryptPassword itself, so the test does not depend on the
    // scrambled text.
    const QByteArray old = "[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.school.nl\r\n"
                           "[pws]\r\nP1=" +
                           EncryptPassword(QStringLiteral("oud"), 3)->toLatin1() + "\r\n";
    const QByteArray fresh = "[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.school.nl\r\n"
                             "[pws]\r\nP1=\r\n";
    // The key expected for this file: lower-case location name, then the server and ServerPort
    // from the file.
    const QString mine = QStringLiteral("school|ssh.school.nl:2222");
    // A keyring entry takes precedence over the P1 in the file.
    QTest::newRow("keyring first") << old << "nieuw" << mine << true << "nieuw";
    QTest::newRow("old scrambled P1 when the keyring has none")
        << old << "" << mine << true << "oud";
    // With the store unreachable, the password still comes from the scrambled P1.
    QTest::newRow("old scrambled P1 without keyring") << old << "" << mine << false << "oud";
    QTest::newRow("nothing stored") << fresh << "" << mine << true << "";
    QTest::newRow("no pws section")
        << QByteArray("[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.school.nl\r\n") << ""
        << mine << true << "";
    // A password is never sent to a server it was not saved for.
    QTest::newRow("saved for another server") << fresh << "nieuw"
                                              << "school|ssh.elders.nl:2222" << true << "";
    // The same server on another port is a different key, so its password is not used.
    QTest::newRow("saved for another port") << fresh << "nieuw"
                                            << "school|ssh.school.nl:22" << true << "";
    // An entry under the bare name is not read back either.
    QTest::newRow("saved by name alone, by an older version") << fresh << "nieuw"
                                                              << "school" << true << "";
}

void TestProfiles::readLocation()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, keyring);
    QFETCH(QString, key);
    QFETCH(bool, reachable);
    QFETCH(QString, password);
    put(QStringLiteral("School.ini"), file);
    if (!keyring.isEmpty())
        m_store.passwords.insert(key, keyring);
    m_store.reachable = reachable;

    // The name is looked up without regard to case: "SCHOOL" opens School.ini, yet the key uses
    // "school".
    const auto location = read(QStringLiteral("SCHOOL"));
    QVERIFY(location);
    QCOMPARE(location->Server, QStringLiteral("ssh.school.nl"));
    QCOMPARE(location->Port, QStringLiteral("2222"));
    QCOMPARE(location->Password, password);
}

void TestProfiles::readLocationNeedsFileAndGoodName()
{
    put(QStringLiteral("School.ini"), "[Servers]\r\nS1=x\r\n");
    // With a valid file present, a name that has no file, a name with a path in it and an empty
    // name each give no location.
    QVERIFY(!read(QStringLiteral("ssh.school.nl")));
    QVERIFY(!read(QStringLiteral("../School")));
    QVERIFY(!read(QString()));
}

void TestProfiles::readLocationForAGoneCaller()
{
    put(QStringLiteral("School.ini"), "[Servers]\r\nS1=x\r\n");
    m_store.put(QStringLiteral("School|x:22"), QStringLiteral("pw"));
    // Both a name that has a file and one that has none are tried, so both kinds of answer are
    // checked.
    for (const QString& name : {QStringLiteral("School"), QStringLiteral("none")}) {
        auto caller = std::make_unique<QObject>();
        bool called = false;
        ReadLocation(folder(), m_store, name, caller.get(),
                     [&called](const std::optional<Location>&) { called = true; });
        // The caller is destroyed before the event loop runs. The read below spins that loop,
        // giving any answer still queued for it the chance to arrive.
        caller.reset();
        // A later read is answered; the one of the gone caller never is.
        QVERIFY(read(QStringLiteral("School")));
        // called is only set by the callback of the destroyed caller, so it must still be false.
        QVERIFY(!called);
    }
}

void TestProfiles::writeLocation()
{
    // The old file has a scrambled P1 and a [User] section with LastPC, neither of which should
    // survive a write.
    put(QStringLiteral("Thuis.ini"), "[General]\r\nServerPort=22\r\n[Servers]\r\nS1=old\r\n"
                                     "[pws]\r\nP1=4lmn\r\n[User]\r\nLastPC=pc01\r\n");
    // Three entries: one under the bare name, one for this location's old server, and one for
    // another location sharing the server name.
    m_store.put(QStringLiteral("thuis"), QStringLiteral("van een oudere versie"));
    m_store.put(QStringLiteral("thuis|old:22"), QStringLiteral("voor de oude server"));
    m_store.put(QStringLiteral("school|old:22"), QStringLiteral("van een andere locatie"));
    QCOMPARE(write(folder(), QStringLiteral("thuis"),
                   Location{QStringLiteral("ssh.thuis.nl"), QStringLiteral("2222"),
                            QStringLiteral(u"wachtwoord€ł")}),
             SaveOutcome::Saved);
    // The existing file is rewritten under its own name, LastPC gone, no password in it.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("Thuis.ini")});
    QCOMPARE(contents(QStringLiteral("Thuis.ini")),
             QByteArray("[General]\r\nServerPort=2222\r\n[Servers]\r\nS1=ssh.thuis.nl\r\n"
                        "[pws]\r\nP1=\r\n"));
    // Stored for its server and port; the entries of the old server and by name alone go.
    QCOMPARE(m_store.passwords,
             (QMap<QString, QString>{
                 {QStringLiteral("thuis|ssh.thuis.nl:2222"), QStringLiteral(u"wachtwoord€ł")},
                 {QStringLiteral("school|old:22"), QStringLiteral("van een andere locatie")}}));

    // An empty password removes the stored one, so the connect asks for it.
    QCOMPARE(write(folder(), QStringLiteral("Thuis"),
                   Location{QStringLiteral("ssh.thuis.nl"), QString(), QString()}),
             SaveOutcome::Saved);
    // Only the other location's entry remains. An empty port is written as an empty ServerPort.
    QCOMPARE(m_store.passwords.keys(), QStringList{QStringLiteral("school|old:22")});
    QCOMPARE(contents(QStringLiteral("Thuis.ini")),
             QByteArray("[General]\r\nServerPort=\r\n[Servers]\r\nS1=ssh.thuis.nl\r\n"
                        "[pws]\r\nP1=\r\n"));
    // Clears the store so the next check sees only what the following write adds.
    m_store.passwords.clear();

    // The same server on the port given or by default is one entry.
    QCOMPARE(
        write(folder(), QStringLiteral("Thuis"),
              Location{QStringLiteral("ssh.thuis.nl"), QStringLiteral("22"), QStringLiteral("pw")}),
        SaveOutcome::Saved);
    // Port "22" is stored as ":22". After the file is rewritten below with an empty ServerPort,
    // the read still finds the password, so an empty port looks up the same key
    // thuis|ssh.thuis.nl:22.
    QCOMPARE(m_store.passwords.keys(), QStringList{QStringLiteral("thuis|ssh.thuis.nl:22")});
    put(QStringLiteral("Thuis.ini"),
        "[General]\r\nServerPort=\r\n[Servers]\r\nS1=ssh.thuis.nl\r\n");
    QCOMPARE(read(QStringLiteral("thuis"))->Password, QStringLiteral("pw"));
}

void TestProfiles::writeLocationKeepsModes()
{
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // Read-write for the owner plus read for group and others, the mode the existing file must
    // keep.
    const QFile::Permissions shared = owner | QFile::ReadGroup | QFile::ReadOther;
    put(QStringLiteral("Oud.ini"), "[General]\r\nServerPort=22\r\n");
    QVERIFY(QFile::setPermissions(QDir(folder()).filePath(QStringLiteral("Oud.ini")), shared));
    const Location location{QStringLiteral("ssh.school.nl"), QStringLiteral("22"), QString()};
    ::umask(022); // a common umask, which alone would let others read a new file
    QCOMPARE(write(folder(), QStringLiteral("Oud"), location), SaveOutcome::Saved);
    QCOMPARE(write(folder(), QStringLiteral("Nieuw"), location), SaveOutcome::Saved);
    // A location the program creates is the user's alone; an existing file keeps its mode.
    QCOMPARE(QFile::permissions(QDir(folder()).filePath(QStringLiteral("Nieuw.ini"))) & 0x7077,
             owner & 0x7077);
    QCOMPARE(QFile::permissions(QDir(folder()).filePath(QStringLiteral("Oud.ini"))) & 0x7077,
             shared & 0x7077);
}

void TestProfiles::writeLocationWithoutKeyring()
{
    // An entry under the bare name, which a write with a reachable store would remove.
    m_store.put(QStringLiteral("school"), QStringLiteral("van een oudere versie"));
    m_store.reachable = false;
    // With the store unreachable, the file is still written, but with an empty P1 and an outcome
    // that says the password was not kept.
    QCOMPARE(write(folder(), QStringLiteral("School"),
                   Location{QStringLiteral("s"), QStringLiteral("22"), QStringLiteral("geheim")}),
             SaveOutcome::SavedWithoutPassword);
    QCOMPARE(contents(QStringLiteral("School.ini")),
             QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\nS1=s\r\n[pws]\r\nP1=\r\n"));
    // An unreachable store is left untouched, so the bare-name entry is still there.
    QCOMPARE(m_store.passwords.keys(), QStringList{QStringLiteral("school")});
}

void TestProfiles::writeLocationFailureChangesNothing()
{
    // Writing a server name with ł must fail, and a failed write must leave both the file bytes
    // and the stored password as they were.
    const QByteArray before("[Servers]\r\nS1=old\r\n");
    put(QStringLiteral("School.ini"), before);
    m_store.passwords.insert(QStringLiteral("school|old:22"), QStringLiteral("oud"));
    QCOMPARE(write(folder(), QStringLiteral("School"),
                   Location{QStringLiteral(u"ssh.łódź.pl"), QStringLiteral("22"),
                            QStringLiteral("nieuw")}),
             SaveOutcome::Failed);
    QCOMPARE(contents(QStringLiteral("School.ini")), before);
    QCOMPARE(m_store.passwords.value(QStringLiteral("school|old:22")), QStringLiteral("oud"));

    // A missing folder and an invalid name also fail, and neither touches the store.
    QCOMPARE(write(QDir(folder()).filePath(QStringLiteral("none")), QStringLiteral("School"),
                   Location{}),
             SaveOutcome::Failed);
    QCOMPARE(write(folder(), QStringLiteral("..\\School"), Location{}), SaveOutcome::Failed);
    QCOMPARE(m_store.passwords.size(), 1);
}

void TestProfiles::removeLocation()
{
    put(QStringLiteral("School.ini"), "[Servers]\r\nS1=x\r\n");
    put(QStringLiteral("Thuis.ini"), "[Servers]\r\nS1=y\r\n");
    // School.ini is made read-only for its owner; the removal below is still expected to delete
    // it.
    QFile::setPermissions(QDir(folder()).filePath(QStringLiteral("School.ini")),
                          QFileDevice::ReadOwner);
    m_store.passwords.insert(QStringLiteral("school|x:22"), QStringLiteral("pw"));
    m_store.passwords.insert(QStringLiteral("school"), QStringLiteral("van een oudere versie"));
    m_store.passwords.insert(QStringLiteral("thuis|y:22"), QStringLiteral("pw2"));

    // Removing "school" deletes School.ini, found without regard to case, plus both of its keys,
    // the one with server and port and the bare name. Thuis and its key stay.
    QVERIFY(remove(QStringLiteral("school")));
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("Thuis.ini")});
    QCOMPARE(m_store.passwords.keys(), QStringList{QStringLiteral("thuis|y:22")});

    // Removing again finds no file and reports false, and a name containing a path is refused
    // without touching Thuis.ini.
    QVERIFY(!remove(QStringLiteral("school")));
    QVERIFY(!remove(QStringLiteral("../Thuis")));
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("Thuis.ini")});
}

QTEST_MAIN(TestProfiles)
#include "tst_profiles.moc"
