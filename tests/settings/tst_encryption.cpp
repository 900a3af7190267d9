/*
 * Checks EncryptPassword and DecryptPassword against fixed scrambled texts. In every expected
 * text, the key digit comes first, followed by each character's code raised by the key.
 * EncryptPassword returns an empty result when a character has no Windows-1252 code or would go
 * past 255. DecryptPassword is also fed strings no encrypt call produced, and the overload without
 * a key is sampled for all nine key digits.
 */
#include "settings/encryption.h"

#include <QSet>
#include <QTest>

class TestEncryption : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void limitPerKey_data();
    void limitPerKey();
    void decryptOfWhatNoEncryptMade_data();
    void decryptOfWhatNoEncryptMade();
    void randomKeyCoversOneToNine();
};

void TestEncryption::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("scrambled");

    // a=97 plus 1 gives b, so "abc" becomes "bcd" behind the digit 1.
    QTest::newRow("key 1") << "abc" << 1 << "1bcd";
    QTest::newRow("key 9") << "Geheim!" << 9 << "9Pnqnrv*";
    QTest::newRow("single character") << "x" << 5 << "5}";
    // 246 + 9 = 255, the highest code that still fits.
    QTest::newRow("code 246 with key 9") << QStringLiteral(u"ö") << 9 << QStringLiteral(u"9ÿ");
    // The codes are Windows-1252, not Unicode. € is 128 there, and 128 + 2 = 130, which that code
    // page shows as U+201A.
    QTest::newRow("euro sign, code 128") << QStringLiteral(u"€") << 2 << QStringLiteral(u"2\u201A");
}

void TestEncryption::roundTrip()
{
    QFETCH(QString, password);
    QFETCH(int, key);
    QFETCH(QString, scrambled);
    const auto result = EncryptPassword(password, key);
    QVERIFY(result);
    QCOMPARE(*result, scrambled);
    QCOMPARE(DecryptPassword(*result), password);
}

void TestEncryption::limitPerKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("fits");
    // A row fits exactly when 250 + key stays at or below 255: key 5 gives 255, key 6 gives 256.
    for (int key = 1; key <= 9; ++key)
        QTest::addRow("key %d", key) << key << (key <= 5);
}

void TestEncryption::limitPerKey()
{
    // A character of code 250 fits keys 1 to 5 only.
    QFETCH(int, key);
    QFETCH(bool, fits);
    const QString password = QStringLiteral("pw") + QChar(250);
    const auto result = EncryptPassword(password, key);
    // A character that does not fit makes the whole result empty, not just that character.
    QCOMPARE(bool(result), fits);
    if (fits)
        QCOMPARE(DecryptPassword(*result), password);
}

void TestEncryption::decryptOfWhatNoEncryptMade_data()
{
    QTest::addColumn<QString>("scrambled");
    QTest::addColumn<QString>("password");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("key digit only") << "5"
                                    << "";
    QTest::newRow("no leading digit") << "xabc"
                                      << "";
    // Code 1 minus key 5 would go below zero, so the whole result is empty.
    QTest::newRow("code below the key") << QStringLiteral("5\x01") << "";
    // Decrypt accepts the digit 0 and shifts by nothing, although only keys 1 to 9 are expected
    // from encryption.
    QTest::newRow("key 0 changes nothing") << "0abc"
                                           << "abc";
}

void TestEncryption::decryptOfWhatNoEncryptMade()
{
    QFETCH(QString, scrambled);
    QFETCH(QString, password);
    QCOMPARE(DecryptPassword(scrambled), password);
}

void TestEncryption::randomKeyCoversOneToNine()
{
    QSet<QChar> keys;
    // Over 2000 draws, every digit from 1 to 9 is expected to turn up at least once. Each result
    // must also be one key digit plus three characters that decrypt back to "abc".
    for (int i = 0; i < 2000; ++i) {
        const auto scrambled = EncryptPassword(QStringLiteral("abc"));
        QVERIFY(scrambled);
        QCOMPARE(scrambled->size(), 4);
        QCOMPARE(DecryptPassword(*scrambled), QStringLiteral("abc"));
        keys.insert(scrambled->front());
    }
    QCOMPARE(keys, (QSet<QChar>{u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9'}));
    // ł has no Windows-1252 code, so even key 1 cannot encode it.
    QVERIFY(!EncryptPassword(QStringLiteral(u"łódź"), 1)); // not in Windows-1252
}

QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
