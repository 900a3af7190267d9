/*
 * Qt Test cases for IniProfile's readString, writeString and writeSection and for the free
 * functions fromWindows1252 and toWindows1252. Each case puts raw bytes or a fixture file into
 * test.ini inside one temporary folder, calls IniProfile, and then compares the value returned or
 * the exact bytes left on disk. The write cases then usually read the value back, so that what the
 * writer produced is proven to parse to the value written. init runs before every case and deletes
 * test.ini, so no case sees another's file.
 */
#include "core/iniprofile.h"

#include <QDir>
#include <QFile>
#include <QOperatingSystemVersion>
#include <QTemporaryDir>
#include <QTest>

// One object lives for the whole run, so m_dir and its folder are shared by every case, while
// test.ini itself is recreated per case.
class TestIniProfile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. Removing
    // test.ini is what makes a "<missing>" row really start with no file. Removing an absent file
    // just returns false.
    void init()
    {
        // If the temporary folder could not be made, every case fails here instead of writing
        // somewhere unexpected.
        QVERIFY(m_dir.isValid());
        QFile::remove(path());
    }

    void readString_data();
    void readString();
    void readMissingFileOrEmptyPath();
    void readHandEditedFile_data();
    void readHandEditedFile();
    void writeHandEditedFile_data();
    void writeHandEditedFile();
    void bomFileThatIsNotUtf8IsNeverRewritten();
    void writeString_data();
    void writeString();
    void writeSection_data();
    void writeSection();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
    void writeNeedsExistingFolder();
    void writeReplacesTheFileWhole();
    void windows1252RoundTrip();

private:
    QString path() const { return m_dir.filePath(QStringLiteral("test.ini")); }
    // Truncate matters: a shorter file must not keep the tail of an earlier, longer one. A failed
    // QVERIFY returns only from this helper, but the failure is still recorded for the calling
    // case.
    void put(const QByteArray& bytes)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    /// Copies a file of tests/fixtures/ini to path().
    void putFixture(const QString& name)
    {
        // The fixture is copied byte for byte, so a byte-order mark or Windows-1252 bytes reach
        // test.ini untouched.
        QFile fixture(QFINDTESTDATA(QStringLiteral("../fixtures/ini/") + name));
        QVERIFY2(fixture.open(QIODevice::ReadOnly), qPrintable(name));
        put(fixture.readAll());
    }
    // The marker "<missing>" is the same one the data tables use for "no file", so a case that
    // expects bytes fails visibly when no file was written.
    QByteArray contents() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
};

// Each row gives the raw file bytes, the section and key asked for, and the value readString must
// return. Together the rows fix name matching, trimming, quote removal, decoding and the length
// cap.
void TestIniProfile::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // long300 holds 300 bytes of 'x' and must read back as 254. quoted260 holds 262 bytes, 'q'
    // between two double quotes, and must read back as 254 'q' with no quote left.
    const QByteArray long300(300, 'x');
    const QByteArray quoted260 = '"' + QByteArray(260, 'q') + '"';

    QTest::newRow("plain") << QByteArray("[General]\r\nTunnel=40000\r\n") << "General"
                           << "Tunnel"
                           << "40000";
    // Section and key names match without regard to case in both directions: "GENERAL" matches
    // "general", and "tunnel" matches "TUNNEL".
    QTest::newRow("section and key in other case")
        << QByteArray("[GENERAL]\r\ntunnel=1\r\n") << "general"
        << "TUNNEL"
        << "1";
    QTest::newRow("PWS is pws") << QByteArray("[PWS]\r\nP1=5abc\r\n") << "pws"
                                << "P1"
                                << "5abc";
    // Blanks and tabs around the brackets, the key, the '=' and the value are all dropped.
    QTest::newRow("spaces around everything")
        << QByteArray("  [General]  \r\n\t Tunnel  =   40000 \t \r\n") << "General"
        << "Tunnel"
        << "40000";
    // Trimming happens outside the quotes only. The blanks around the quoted value go, while the
    // two spaces inside the quotes stay.
    QTest::newRow("double quotes dropped, inner spaces kept")
        << QByteArray("[Servers]\r\nS1 = \"  host  \"  \r\n") << "Servers"
        << "S1"
        << "  host  ";
    QTest::newRow("single quotes dropped") << QByteArray("[a]\r\nk='v'\r\n") << "a"
                                           << "k"
                                           << "v";
    // Only the outer pair goes: ""v"" becomes "v" with its inner quotes.
    QTest::newRow("only one pair dropped") << QByteArray("[a]\r\nk=\"\"v\"\"\r\n") << "a"
                                           << "k"
                                           << "\"v\"";
    // Quotes are removed only when the value starts and ends with the same quote character. An
    // unmatched, mixed or single quote stays in the value.
    QTest::newRow("unmatched quote kept") << QByteArray("[a]\r\nk=\"v\r\n") << "a"
                                          << "k"
                                          << "\"v";
    QTest::newRow("mixed quotes kept") << QByteArray("[a]\r\nk=\"v'\r\n") << "a"
                                       << "k"
                                       << "\"v'";
    QTest::newRow("lone quote kept") << QByteArray("[a]\r\nk=\"\r\n") << "a"
                                     << "k"
                                     << "\"";
    QTest::newRow("empty quotes") << QByteArray("[a]\r\nk=\"\"\r\n") << "a"
                                  << "k"
                                  << "";
    // The line splits at its first '=', so later '=' characters belong to the value.
    QTest::newRow("value holds =") << QByteArray("[a]\r\nk=x=y\r\n") << "a"
                                   << "k"
                                   << "x=y";
    QTest::newRow("empty value") << QByteArray("[pws]\r\nP1=\r\n") << "pws"
                                 << "P1"
                                 << "";
    // A line with no '=' gives an empty string, the same result as a key that does not exist.
    QTest::newRow("key without =") << QByteArray("[a]\r\nk\r\n") << "a"
                                   << "k"
                                   << "";
    // Bare LF line ends work, and so does a last line that has no line break.
    QTest::newRow("LF only, no final line break") << QByteArray("[a]\nx=1\nk=2") << "a"
                                                  << "k"
                                                  << "2";
    QTest::newRow("comments and blank lines")
        << QByteArray("; made by hand\r\n\r\n[Servers]\r\n\r\n; the school\r\nS1=school.nl\r\n\r\n")
        << "Servers"
        << "S1"
        << "school.nl";
    // The lookup stays inside the asked section: k exists only under [A], so asking [B] gives
    // empty.
    QTest::newRow("key of another section") << QByteArray("[A]\r\nk=1\r\n[B]\r\nx=2\r\n") << "B"
                                            << "k"
                                            << "";
    QTest::newRow("missing section") << QByteArray("[A]\r\nk=1\r\n") << "pws"
                                     << "P1"
                                     << "";
    // When two keys differ only in case, the first one in the file wins: "1", not "2".
    QTest::newRow("first of two equal keys") << QByteArray("[A]\r\nk=1\r\nK=2\r\n") << "A"
                                             << "k"
                                             << "1";
    // "[A" without its closing bracket is no header, so k=1 belongs to no section named A.
    QTest::newRow("no closing bracket is no section") << QByteArray("[A\r\nk=1\r\n") << "A"
                                                      << "k"
                                                      << "";
    // A file without a byte-order mark decodes as Windows-1252: 0xE9 is é, 0x80 is €, and
    // 0x93/0x94 are curly quotes.
    QTest::newRow("Windows-1252 characters")
        << QByteArray("[a]\r\nk=caf\xe9 \x80 \x93x\x94\r\n") << "a"
        << "k" << QStringLiteral(u"café € “x”");
    QTest::newRow("300 characters read as 254") << "[a]\r\nk=" + long300 + "\r\n"
                                                << "a"
                                                << "k" << QString(254, u'x');
    QTest::newRow("quoted 260 characters: the opening quote dropped, 254 kept")
        << "[a]\r\nk=" + quoted260 + "\r\n"
        << "a"
        << "k" << QString(254, u'q');
}

void TestIniProfile::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    put(file);
    QCOMPARE(IniProfile::readString(path(), section, key), expected);
}

// A file that does not exist and an empty path both give an empty string, not an error.
void TestIniProfile::readMissingFileOrEmptyPath()
{
    QCOMPARE(IniProfile::readString(m_dir.filePath(QStringLiteral("none.ini")),
                                    QStringLiteral("General"), QStringLiteral("Tunnel")),
             QString());
    QCOMPARE(IniProfile::readString(QString(), QStringLiteral("General"), QStringLiteral("Tunnel")),
             QString());
}

// Files as people edit them by hand, in Notepad among others.
void TestIniProfile::readHandEditedFile_data()
{
    // Fixture names refer to files under tests/fixtures/ini that putFixture copies in.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString zoe = QStringLiteral(u"Lokaal-Zoë");
    // The UTF-8 byte-order mark at the start of notepad-bom.ini must not stick to the first
    // header; otherwise [Servers] would not be found.
    QTest::newRow("byte-order mark: first section found") << "notepad-bom.ini"
                                                          << "Servers"
                                                          << "S1"
                                                          << "school.nl";
    QTest::newRow("byte-order mark: UTF-8 text") << "notepad-bom.ini"
                                                 << "User"
                                                 << "LastPC" << zoe;
    QTest::newRow("no mark: Windows-1252") << "windows1252.ini"
                                           << "User"
                                           << "LastPC" << zoe;
    // Without a mark, nothing guesses UTF-8. The two bytes of ë decode as two Windows-1252
    // characters, Ã and «.
    QTest::newRow("no mark: UTF-8 bytes stay Windows-1252") << "windows1252.ini"
                                                            << "User"
                                                            << "Utf8" << QStringLiteral(u"ZoÃ«");
    // Blanks and tabs inside the brackets are trimmed, so "[ Servers ]" and "[\tpws ]" match plain
    // names.
    QTest::newRow("[ Servers ]") << "spaced-sections.ini"
                                 << "Servers"
                                 << "S1"
                                 << "school.nl";
    QTest::newRow("[ tab pws ]") << "spaced-sections.ini"
                                 << "pws"
                                 << "P1"
                                 << "5abc";
    // The section and key passed in are trimmed the same way before matching.
    QTest::newRow("names asked with blanks") << "spaced-sections.ini"
                                             << " Servers "
                                             << " S1\t"
                                             << "school.nl";
    // A key made only of blanks trims to the empty key. It matches a line that starts with '=', as
    // the write row for empty-keys.ini shows with "=nieuw".
    QTest::newRow("blank key: the empty key") << "empty-keys.ini"
                                              << "General"
                                              << " "
                                              << "leeg";
    QTest::newRow("blank key of tabs and spaces") << "empty-keys.ini"
                                                  << "Other"
                                                  << "\t"
                                                  << "tab";
    QTest::newRow("key after an empty key") << "empty-keys.ini"
                                            << "General"
                                            << "ServerPort"
                                            << "22";
    // "leeg" is the value of the empty key; it does not name a key of its own.
    QTest::newRow("value of an empty key is no key") << "empty-keys.ini"
                                                     << "General"
                                                     << "leeg"
                                                     << "";
    // Invalid UTF-8 after a byte-order mark does not stop reading; later keys are still found.
    QTest::newRow("byte-order mark, not UTF-8: the rest still read") << "bom-not-utf8.ini"
                                                                     << "User"
                                                                     << "Next"
                                                                     << "1";
}

void TestIniProfile::readHandEditedFile()
{
    QFETCH(QString, fixture);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    putFixture(fixture);
    QCOMPARE(IniProfile::readString(path(), section, key), expected);
}

// Each row's "after" column is the complete file expected once the write is done, byte for byte.
void TestIniProfile::writeHandEditedFile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // A file with the mark keeps it and stays UTF-8, so Windows reads it back the same and
    // it can hold any character.
    QTest::newRow("byte-order mark kept, UTF-8 written")
        << "notepad-bom.ini"
        << "User"
        << "LastPC" << QStringLiteral(u"Łódź €")
        << QByteArray("\xef\xbb\xbf[Servers]\r\nS1=school.nl\r\n[User]\r\n"
                      "LastPC=\xc5\x81\xc3\xb3\x64\xc5\xba \xe2\x82\xac\r\n");
    // A new section is appended at the end with CR LF. The untouched LastPC line keeps ë as the
    // UTF-8 bytes C3 AB.
    QTest::newRow("byte-order mark: new section")
        << "notepad-bom.ini"
        << "General"
        << "ServerPort"
        << "22"
        << QByteArray("\xef\xbb\xbf[Servers]\r\nS1=school.nl\r\n[User]\r\n"
                      "LastPC=Lokaal-Zo\xc3\xab\r\n[General]\r\nServerPort=22\r\n");
    // Without a mark, the whole file is written back in Windows-1252, so the existing ë becomes
    // the single byte EB.
    QTest::newRow("no mark stays Windows-1252")
        << "windows1252.ini"
        << "User"
        << "Utf8"
        << "x" << QByteArray("[User]\r\nLastPC=Lokaal-Zo\xeb\r\nUtf8=x\r\n");
    // Header lines are kept exactly as typed, blanks and tab included. Only the changed key's line
    // is rewritten, as key=value with no blanks.
    QTest::newRow("[ Servers ] changed in place")
        << "spaced-sections.ini"
        << "Servers"
        << "S1"
        << "ander.nl" << QByteArray("[ Servers ]\r\nS1=ander.nl\r\n[\tpws ]\r\nP1=5abc\r\n");
    // The empty key's line becomes "=nieuw", while the other section's "\t =tab" line stays byte
    // for byte.
    QTest::newRow("empty key changed in place")
        << "empty-keys.ini"
        << "General"
        << " "
        << "nieuw" << QByteArray("[General]\r\n=nieuw\r\nServerPort=22\r\n[Other]\r\n\t =tab\r\n");
}

void TestIniProfile::writeHandEditedFile()
{
    QFETCH(QString, fixture);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    putFixture(fixture);
    QVERIFY(IniProfile::writeString(path(), section, key, value));
    QCOMPARE(contents(), after);
    QCOMPARE(IniProfile::readString(path(), section, key), value);
}

void TestIniProfile::bomFileThatIsNotUtf8IsNeverRewritten()
{
    // Its bad bytes have no text to write back: a write would lose them.
    putFixture(QStringLiteral("bom-not-utf8.ini"));
    // before is taken from disk after the copy, so the comparison below checks that not one byte
    // moved.
    const QByteArray before = contents();
    QVERIFY(!IniProfile::writeString(path(), QStringLiteral("User"), QStringLiteral("Next"),
                                     QStringLiteral("2")));
    QVERIFY(!IniProfile::writeSection(path(), QStringLiteral("Extra"), {}));
    QCOMPARE(contents(), before);
}

// A "<missing>" in "before" means the row starts with no file at all.
void TestIniProfile::writeString_data()
{
    QTest::addColumn<QByteArray>("before"); // "<missing>": no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << QByteArray("<missing>") << "General"
                              << "Tunnel"
                              << "40000" << QByteArray("[General]\r\nTunnel=40000\r\n");
    QTest::newRow("replaced in place, the rest kept")
        << QByteArray("; mine\r\n[General]\r\nA=1\r\nTunnel=1\r\nB=2\r\n") << "General"
        << "Tunnel"
        << "2" << QByteArray("; mine\r\n[General]\r\nA=1\r\nTunnel=2\r\nB=2\r\n");
    // The matched line keeps the file's own spelling "TUNNEL" but loses its blanks: "TUNNEL=5".
    QTest::newRow("hand-edited key found in other case")
        << QByteArray("[general]\r\n  TUNNEL = 1 \r\n") << "General"
        << "Tunnel"
        << "5" << QByteArray("[general]\r\nTUNNEL=5\r\n");
    // A new key goes right after the section's last key line, ahead of the blank line that
    // precedes [B].
    QTest::newRow("missing key at the end of its section")
        << QByteArray("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n") << "A"
        << "z"
        << "3" << QByteArray("[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n");
    // When the file lacks a final line break, one is added before the new section is appended.
    QTest::newRow("missing section at the end")
        << QByteArray("[A]\r\nx=1") << "B"
        << "y"
        << "2" << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    // Every line of the rewritten file ends in CR LF, even when the file used bare LF.
    QTest::newRow("LF file comes back with CR LF") << QByteArray("[A]\nx=1\n") << "A"
                                                   << "x"
                                                   << "2" << QByteArray("[A]\r\nx=2\r\n");
    // An empty value writes "P1=" and keeps the key rather than removing it.
    QTest::newRow("empty value keeps the key") << QByteArray("[pws]\r\nP1=5abc\r\n") << "pws"
                                               << "P1"
                                               << "" << QByteArray("[pws]\r\nP1=\r\n");
    // A new file gets no mark, so the value is stored in Windows-1252: é as E9 and € as 80.
    QTest::newRow("Windows-1252 value")
        << QByteArray("<missing>") << "a"
        << "k" << QStringLiteral(u"café €") << QByteArray("[a]\r\nk=caf\xe9 \x80\r\n");
}

// For "<missing>" rows put is skipped; init has already removed test.ini.
void TestIniProfile::writeString()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    if (before != "<missing>")
        put(before);
    QVERIFY(IniProfile::writeString(path(), section, key, value));
    QCOMPARE(contents(), after);
    QCOMPARE(IniProfile::readString(path(), section, key), value);
}

// Entries are whole lines written under the section in list order, replacing what the section
// held.
void TestIniProfile::writeSection_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("after");

    // An empty list still writes the section header.
    QTest::newRow("new file") << QByteArray("<missing>") << "General" << QStringList()
                              << QByteArray("[General]\r\n");
    QTest::newRow("missing section appended")
        << QByteArray("[General]\r\nServerPort=22\r\n") << "Servers" << QStringList()
        << QByteArray("[General]\r\nServerPort=22\r\n[Servers]\r\n");
    // "a" finds [A], and the header keeps its spelling. x=1, the comment and y=2 are all removed,
    // while the blank line before [B] and everything outside the section stay.
    QTest::newRow("content replaced whole, comments in it too")
        << QByteArray("; top\r\n[A]\r\nx=1\r\n; c\r\ny=2\r\n\r\n[B]\r\nz=3\r\n") << "a"
        << QStringList() << QByteArray("; top\r\n[A]\r\n\r\n[B]\r\nz=3\r\n");
    QTest::newRow("new entries") << QByteArray("[A]\r\nx=1\r\n[B]\r\nz=3\r\n") << "A"
                                 << QStringList{QStringLiteral("p=1"), QStringLiteral("q=2")}
                                 << QByteArray("[A]\r\np=1\r\nq=2\r\n[B]\r\nz=3\r\n");
}

void TestIniProfile::writeSection()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, after);
    if (before != "<missing>")
        put(before);
    QVERIFY(IniProfile::writeSection(path(), section, entries));
    QCOMPARE(contents(), after);
}

// Every row is a writeString that must return false and leave the file as it was.
void TestIniProfile::refusedWritesChangeNothing_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // A line break in the value would otherwise plant a [pws] section and a P1 key in the file.
    QTest::newRow("line break in value") << "S1"
                                         << "host\r\n[pws]\r\nP1=x";
    QTest::newRow("LF in value") << "S1"
                                 << "a\nb";
    // An '=' in the key would make the line read back as key "S1" with a different value.
    QTest::newRow("= in key") << "S1=x"
                              << "a";
    // ł is not in Windows-1252, and the file has no byte-order mark, so the value cannot be
    // stored.
    QTest::newRow("not in Windows-1252") << "S1" << QStringLiteral(u"łódź");
}

void TestIniProfile::refusedWritesChangeNothing()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QByteArray before("[Servers]\r\nS1=old\r\n");
    put(before);
    QVERIFY(!IniProfile::writeString(path(), QStringLiteral("Servers"), key, value));
    QCOMPARE(contents(), before);
}

// A folder that does not exist is not created, and an empty path is refused as well.
void TestIniProfile::writeNeedsExistingFolder()
{
    const QString missing = m_dir.filePath(QStringLiteral("nofolder/settings.ini"));
    QVERIFY(!IniProfile::writeString(missing, QStringLiteral("General"), QStringLiteral("Tunnel"),
                                     QStringLiteral("1")));
    QVERIFY(!IniProfile::writeSection(missing, QStringLiteral("General"), {}));
    QVERIFY(!QFile::exists(missing));
    QVERIFY(!IniProfile::writeString(QString(), QStringLiteral("General"), QStringLiteral("Tunnel"),
                                     QStringLiteral("1")));
}

void TestIniProfile::writeReplacesTheFileWhole()
{
    // A reader that opened the file before the write still sees the old file: the new
    // content went to a new file that then took the old one's place.
    put("[A]\r\nx=1\r\n");
    // This handle is opened before the write, so it tells apart an overwrite of the file from a
    // replacement of it.
    QFile reader(path());
    QVERIFY(reader.open(QIODevice::ReadOnly));
    // On Windows the write is expected to fail while the reader still holds the file open.
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows) {
        // Windows replaces no file that another holds open: the write fails whole.
        QVERIFY(!IniProfile::writeString(path(), QStringLiteral("A"), QStringLiteral("x"),
                                         QStringLiteral("2")));
        QCOMPARE(reader.readAll(), QByteArray("[A]\r\nx=1\r\n"));
        reader.close();
        QCOMPARE(contents(), QByteArray("[A]\r\nx=1\r\n"));
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up here.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("test.ini")});
        return;
    }
    QVERIFY(IniProfile::writeString(path(), QStringLiteral("A"), QStringLiteral("x"),
                                    QStringLiteral("2")));
    // The open handle still yields the old bytes, while a fresh open sees the new ones: the file
    // was replaced, not overwritten.
    QCOMPARE(reader.readAll(), QByteArray("[A]\r\nx=1\r\n"));
    QCOMPARE(contents(), QByteArray("[A]\r\nx=2\r\n"));
    // Only test.ini remains, so the write left no temporary file beside it.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("test.ini")});
}

// Feeds all 256 byte values through the decoder and back: each byte must give exactly one
// character and return as the same byte.
void TestIniProfile::windows1252RoundTrip()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = fromWindows1252(all);
    QCOMPARE(text.size(), 256);
    // Two checks of the upper range: 0x80 maps to U+20AC (€) and 0x9F to U+0178 (Ÿ).
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    QCOMPARE(text.at(0x9F), QChar(0x0178));
    QCOMPARE(toWindows1252(text), std::optional<QByteArray>(all));
    // The result is an empty optional as soon as any character falls outside Windows-1252, even
    // when the rest (here €) would encode.
    QVERIFY(!toWindows1252(QStringLiteral(u"€ł")));
}

// No GUI is needed here, so a core application is enough.
QTEST_GUILESS_MAIN(TestIniProfile)
#include "tst_iniprofile.moc"
