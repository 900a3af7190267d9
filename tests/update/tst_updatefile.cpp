/*
 * Qt Test cases for the update helpers: how a download link maps to an extension and a launch
 * command, how temporary files are named and protected, and how a downloaded file is checked
 * against a SHA-256 sum, a versioned signature and the zip file signature. Each *_data slot fills
 * a table that the slot of the same name runs once per row through QFETCH and QTEST. The
 * file-based slots write their bytes into a fresh QTemporaryDir for every row, so no row sees
 * another row's file.
 */
#include "testsigner.h"
#include "update/updatefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QTemporaryDir>
#include <QTest>

class tst_UpdateFile : public QObject
{
    Q_OBJECT
private slots:
    void extension_data();
    void extension();
    void command_data();
    void command();
    void newTempFileName();
    void sha256_data();
    void sha256();
    void signature_data();
    void signature();
    void zipSignature_data();
    void zipSignature();
};

namespace
{

// Returns an empty string when the file cannot be opened or is written short, which is why callers
// QVERIFY the result. The name is always update.zip, and Truncate lets a second call in the same
// folder replace the first file.
QString writeFile(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("update.zip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        return {};
    return path;
}

} // namespace

void tst_UpdateFile::extension_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("extension");
    QTest::newRow("zip") << "https://v.example/wp.zip"
                         << ".zip";
    QTest::newRow("exe") << "https://v.example/setup.exe"
                         << ".exe";
    // Only the lower-case ".ex_" is rewritten; every other expected value is just the last four
    // characters of the link, so "?f=1" comes from a query string and a link shorter than four
    // comes back whole.
    QTest::newRow(".ex_ becomes .exe") << "https://v.example/setup.ex_"
                                       << ".exe";
    QTest::newRow("case kept") << "https://v.example/WP.ZIP"
                               << ".ZIP";
    QTest::newRow(".EX_ is not .ex_") << "https://v.example/setup.EX_"
                                      << ".EX_";
    QTest::newRow("query string") << "https://v.example/get?f=1"
                                  << "?f=1";
    QTest::newRow("shorter than four") << "abc"
                                       << "abc";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_UpdateFile::extension()
{
    QFETCH(QString, link);
    QTEST(UpdateExtension(link), "extension");
}

void tst_UpdateFile::command_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("command");
    // The archive command opens explorer with the path after /root, exactly as spelled here,
    // backslash before the closing quote included. Extensions are matched case-sensitively, so
    // ".ZIP" and unknown extensions expect an empty command.
    QTest::newRow("archive") << ".zip"
                             << "explorer.exe /root,\"/tmp/wer1.tmp.zip\\\"";
    QTest::newRow("program") << ".exe"
                             << "/tmp/wer1.tmp.zip /silent";
    QTest::newRow("other case") << ".ZIP"
                                << "";
    QTest::newRow("other") << ".msi"
                           << "";
}

void tst_UpdateFile::command()
{
    QFETCH(QString, extension);
    QTEST(UpdateCommandText(extension, QStringLiteral("/tmp/wer1.tmp.zip")), "command");
}

void tst_UpdateFile::newTempFileName()
{
    // Each call must create a distinct empty file, so that two names taken one after the other
    // never collide.
    const QString first = TempFile::NewTempFileName();
    const QString second = TempFile::NewTempFileName();
    QVERIFY(!first.isEmpty());
    QVERIFY(first != second);
    for (const QString& name : {first, second}) {
        const QFileInfo info(name);
        QVERIFY(info.exists());
        QCOMPARE(info.size(), 0);
        // TempFolder ends in a slash (checked at the end), so the slash is added to absolutePath
        // before comparing.
        QCOMPARE(info.absolutePath() + u'/', TempFile::TempFolder());
        QVERIFY2(info.fileName().startsWith(QStringLiteral("tst")), qPrintable(name));
        QVERIFY(info.fileName().endsWith(QStringLiteral(".tmp")));
        // Windows keeps who may read it in the access list of the user's own temp folder;
        // these bits mean nothing there.
        if (QOperatingSystemVersion::currentType() != QOperatingSystemVersion::Windows)
            QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                           QFile::WriteOther),
                     QFile::Permissions());
        // Removed here so the test leaves no files behind in the shared temp folder.
        QFile::remove(name);
    }
    QVERIFY(TempFile::TempFolder().endsWith(u'/'));
}

void tst_UpdateFile::sha256_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("matches");
    // The sum is taken over the same bytes that sha256() writes, so the rows agree with the file.
    // Together the rows show that hex case is ignored but the length must be exact and no spaces
    // are trimmed.
    const QString sum =
        QString::fromLatin1(QCryptographicHash::hash("inhoud", QCryptographicHash::Sha256).toHex());
    QTest::newRow("lower case") << sum << true;
    QTest::newRow("upper case") << sum.toUpper() << true;
    QTest::newRow("other file") << QString(64, u'0') << false;
    QTest::newRow("cut short") << sum.left(63) << false;
    QTest::newRow("not hex") << QStringLiteral("zz") << false;
    QTest::newRow("space in front") << (u' ' + sum) << false;
}

void tst_UpdateFile::sha256()
{
    QFETCH(QString, hex);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("inhoud");
    file.close();
    QTEST(FileHasSha256(path, hex), "matches");
    QVERIFY(!FileHasSha256(dir.filePath(QStringLiteral("missing")), hex));
}

void tst_UpdateFile::signature_data()
{
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("valid");
    const TestSigner vendor;
    const TestSigner other;
    QVERIFY(vendor.isValid() && other.isValid());
    // Must stay byte for byte equal to what signature() writes, or every row expecting true fails.
    const QByteArray content("PK\x03\x04 de nieuwe versie");
    const QString good = QString::fromLatin1(vendor.signUpdate(QStringLiteral("2.9"), content));
    QVERIFY(good.endsWith(u'='));
    // Flips the lowest bit of byte 10 of the decoded signature and re-encodes it, so the text is
    // still valid base64 but the signature no longer verifies.
    QByteArray flipped = QByteArray::fromBase64(good.toLatin1());
    flipped[10] = char(flipped.at(10) ^ 1);
    const QString v29 = QStringLiteral("2.9");

    QTest::newRow("signed by the vendor") << vendor.publicKey() << v29 << good << true;
    // Keeping only what precedes the first '=' drops the base64 padding; the row expects this to
    // verify as well.
    QTest::newRow("padding cut off, as the descriptor reads it")
        << vendor.publicKey() << v29 << good.section(u'=', 0, 0) << true;
    // Made with the openssl commands the README gives the vendor.
    QTest::newRow("from the openssl command line")
        << QByteArray::fromBase64("rBLZoA7ffcFYChTvJVV9qMvQHAXgDR2KgcWu7M1DiKs=") << v29
        << QStringLiteral("ZjtWbRrm+Y4xfBiaaVmRXJMoFVHnhTnWtie5RJsDBq+9h1To0yAGJowpFUsppPkOyFysbo"
                          "LcHtLPn1U9huhdAQ==")
        << true;
    QTest::newRow("missing") << vendor.publicKey() << v29 << QString() << false;
    QTest::newRow("one bit changed")
        << vendor.publicKey() << v29 << QString::fromLatin1(flipped.toBase64()) << false;
    QTest::newRow("signed for another version")
        << vendor.publicKey() << QStringLiteral("2.10") << good << false;
    // A plain signature over the content is rejected, which, together with the "2.10" row, shows
    // that the signed message ties the version to the file.
    QTest::newRow("over the file's bytes alone")
        << vendor.publicKey() << v29 << QString::fromLatin1(vendor.sign(content)) << false;
    QTest::newRow("signature of another file")
        << vendor.publicKey() << v29 << QString::fromLatin1(vendor.signUpdate(v29, content + '!'))
        << false;
    QTest::newRow("signed with another key")
        << vendor.publicKey() << v29 << QString::fromLatin1(other.signUpdate(v29, content))
        << false;
    QTest::newRow("not base64") << vendor.publicKey() << v29 << (u'*' + good.mid(1)) << false;
    QTest::newRow("cut short") << vendor.publicKey() << v29 << good.left(40) << false;
    // A key one byte short of the vendor's must be refused rather than used.
    QTest::newRow("key of the wrong size") << vendor.publicKey().left(31) << v29 << good << false;
}

void tst_UpdateFile::signature()
{
    QFETCH(QByteArray, publicKey);
    QFETCH(QString, version);
    QFETCH(QString, signature);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "PK\x03\x04 de nieuwe versie");
    QVERIFY(!path.isEmpty());
    QTEST(UpdateHasSignature(path, version, publicKey, signature), "valid");
    QVERIFY(!UpdateHasSignature(dir.filePath(QStringLiteral("missing")), version, publicKey,
                                signature));
}

void tst_UpdateFile::zipSignature_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("zip");
    // The length is given explicitly because the bytes contain a zero: without it QByteArray would
    // stop at "PK\x03\x04\x14" and the row would test five bytes instead of ten.
    QTest::newRow("zip archive") << QByteArray("PK\x03\x04\x14\x00rest", 10) << true;
    QTest::newRow("signature only") << QByteArray("PK\x03\x04") << true;
    // Only the four-byte local file header signature counts; the end-of-central-directory marker
    // of an empty zip is not accepted.
    QTest::newRow("empty archive marker is not a file entry") << QByteArray("PK\x05\x06") << false;
    QTest::newRow("shell script") << QByteArray("#!/bin/sh\nrm -rf ~\n") << false;
    QTest::newRow("too short") << QByteArray("PK\x03") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_UpdateFile::zipSignature()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = writeFile(dir, content);
    QVERIFY(!path.isEmpty());
    QTEST(FileIsZip(path), "zip");
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_UpdateFile)
#include "tst_updatefile.moc"
