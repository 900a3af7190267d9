/*
 * Data-driven tests of the descriptor reader and the HTTP status check. offer feeds each body to
 * ReadDescriptor and, for a readable body, asks UpdateOffered whether it beats version 2.8. values
 * checks which field each key fills, and statusLine checks StatusLineOk on raw header text. The
 * rows fix the rules: versions compare number by number, only spaces around a whole line are
 * trimmed, keys match case exactly, a repeated key keeps its last value, and a known key with no
 * "=" makes the whole body unreadable.
 */
#include "update/descriptor.h"

#include <QTest>

class tst_Descriptor : public QObject
{
    Q_OBJECT
private slots:
    void offer_data();
    void offer();
    void values_data();
    void values();
    void statusLine_data();
    void statusLine();
};

void tst_Descriptor::offer_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("offered");

    // One shared link line, so most rows differ only in their versie line.
    const QString link = QStringLiteral("link=https://vendor.example/wp.zip\n");
    QTest::newRow("same version") << (QStringLiteral("versie=2.8\n") + link) << true << false;
    QTest::newRow("2.08 equals 2.8") << (QStringLiteral("versie=2.08\n") + link) << true << false;
    QTest::newRow("2.8.0 equals 2.8") << (QStringLiteral("versie=2.8.0\n") + link) << true << false;
    QTest::newRow("higher") << (QStringLiteral("versie=2.9\n") + link) << true << true;
    // Compared part by part, 10 > 8 makes 2.10 newer; compared as text, "2.10" would sort before
    // "2.8".
    QTest::newRow("2.10 is higher than 2.8, not lower as text")
        << (QStringLiteral("versie=2.10\n") + link) << true << true;
    QTest::newRow("2.8.1 is higher") << (QStringLiteral("versie=2.8.1\n") + link) << true << true;
    QTest::newRow("next major") << (QStringLiteral("versie=3\n") + link) << true << true;
    QTest::newRow("lower") << (QStringLiteral("versie=1.0\n") + link) << true << false;
    QTest::newRow("2.7 is lower") << (QStringLiteral("versie=2.7\n") + link) << true << false;
    QTest::newRow("CR LF, higher")
        << QStringLiteral("versie=2.9\r\nlink=https://vendor.example/wp.zip\r\n") << true << true;
    QTest::newRow("spaces around the line")
        << (QStringLiteral("   versie=2.9   \n") + link) << true << true;
    // Trimming applies only to the whole line, so the key read here is "versie " and matches
    // nothing.
    QTest::newRow("space before = : key not recognised")
        << (QStringLiteral("versie =2.9\n") + link) << true << false;
    // The value keeps its leading space, and " 2.9" is rejected as a version.
    QTest::newRow("space after = : not a version")
        << (QStringLiteral("versie= 2.9\n") + link) << true << false;
    QTest::newRow("suffix: not a version")
        << (QStringLiteral("versie=2.9b\n") + link) << true << false;
    QTest::newRow("empty part: not a version")
        << (QStringLiteral("versie=2..9\n") + link) << true << false;
    QTest::newRow("sign: not a version")
        << (QStringLiteral("versie=+2.9\n") + link) << true << false;
    // An over-long numeric part is refused as a version rather than read as a number.
    QTest::newRow("part too long")
        << (QStringLiteral("versie=2.99999999999999999999\n") + link) << true << false;
    QTest::newRow("no link") << QStringLiteral("versie=2.9\nmelding=Nieuw\n") << true << false;
    QTest::newRow("no versie") << link << true << false;
    QTest::newRow("empty values") << QStringLiteral("versie=\nlink=\n") << true << false;
    // "melding" is a known key; without "=" it makes ReadDescriptor return false, whereas the
    // unknown line in the next row is skipped.
    QTest::newRow("key without =")
        << (QStringLiteral("versie=2.9\n") + link + QStringLiteral("melding\n")) << false << false;
    QTest::newRow("unknown line without =")
        << (QStringLiteral("versie=2.9\nzomaar een regel\n") + link) << true << true;
    QTest::newRow("key in other case is unknown")
        << (QStringLiteral("Versie=2.9\n") + link) << true << false;
    // 2.8 replaces 2.9 and equals the running version, so nothing is offered.
    QTest::newRow("later line wins")
        << (QStringLiteral("versie=2.9\nversie=2.8\n") + link) << true << false;
    // An empty body still reads as valid; it simply carries no versie or link.
    QTest::newRow("empty body") << QString() << true << false;
    QTest::newRow("blank lines only") << QStringLiteral("\n   \n\n") << true << false;
}

void tst_Descriptor::offer()
{
    QFETCH(QString, body);
    QFETCH(bool, readable);
    QFETCH(bool, offered);
    UpdateDescriptor values;
    QCOMPARE(ReadDescriptor(body, values), readable);
    // UpdateOffered is asked only for readable bodies, so every unreadable row must also expect
    // false here.
    QCOMPARE(readable && UpdateOffered(values, QVersionNumber(2, 8)), offered);
}

void tst_Descriptor::values_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("versie");
    QTest::addColumn<QString>("melding");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("signature");

    QTest::newRow("all keys, CR LF")
        << QStringLiteral("versie=2.9\r\nmelding=Versie 2.9 is er.\r\nlink=https://v.example/"
                          "a.zip\r\nsha256=ABC123\r\nsignature=c2lnbg+/\r\n")
        << "2.9"
        << "Versie 2.9 is er."
        << "https://v.example/a.zip"
        << "ABC123"
        << "c2lnbg+/";
    // A value ends at the next "=", so the query part "=wp.zip" is lost from the link.
    QTest::newRow("link cut at a second =")
        << QStringLiteral("link=https://v.example/get?file=wp.zip\n") << QString() << QString()
        << "https://v.example/get?file" << QString() << QString();
    // The same cut at "=" drops the base64 padding.
    QTest::newRow("signature: base64 padding cut off")
        << QStringLiteral("signature=c2lnbmF0dXJl==\n") << QString() << QString() << QString()
        << QString() << "c2lnbmF0dXJl";
    // A bare carriage return is removed, not kept as a separator.
    QTest::newRow("carriage returns inside a value removed")
        << QStringLiteral("melding=een\rtwee\r\n") << QString() << "eentwee" << QString()
        << QString() << QString();
    // This body is unreadable, but values read before the faulty "link" line stay filled while
    // later ones stay empty.
    QTest::newRow("values before a key without = stay")
        << QStringLiteral("versie=3.0\nlink\nmelding=niet gelezen\n") << "3.0" << QString()
        << QString() << QString() << QString();
    QTest::newRow("spaces only around the line; tabs stay")
        << QStringLiteral("  melding=\tinfo\t  \n") << QString() << "\tinfo\t" << QString()
        << QString() << QString();
}

void tst_Descriptor::values()
{
    QFETCH(QString, body);
    UpdateDescriptor values;
    // The result is ignored here: only the fields are compared, including for the unreadable row.
    ReadDescriptor(body, values);
    QTEST(values.versie, "versie");
    QTEST(values.melding, "melding");
    QTEST(values.link, "link");
    QTEST(values.sha256, "sha256");
    QTEST(values.signature, "signature");
}

void tst_Descriptor::statusLine_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("ok");
    // Only the first line counts, and "OK" must match in case.
    QTest::newRow("200 OK") << QStringLiteral("HTTP/1.1 200 OK\r\nServer: x\r\n") << true;
    QTest::newRow("404") << QStringLiteral("HTTP/1.1 404 Not Found\r\n") << false;
    QTest::newRow("lower-case ok") << QStringLiteral("HTTP/1.1 200 ok\r\n") << false;
    QTest::newRow("OK only in a later line")
        << QStringLiteral("HTTP/1.1 500 Error\r\nX-Status: OK\r\n") << false;
    // A status line without CR LF still counts.
    QTest::newRow("no line end") << QStringLiteral("HTTP/1.0 200 OK") << true;
    QTest::newRow("empty") << QString() << false;
}

void tst_Descriptor::statusLine()
{
    QFETCH(QString, header);
    QTEST(StatusLineOk(header), "ok");
}

QTEST_GUILESS_MAIN(tst_Descriptor)
#include "tst_descriptor.moc"
