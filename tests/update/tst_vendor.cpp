/*
 * Qt Test cases for the vendor helpers: building the descriptor address from a configured base,
 * reading that base from a settings file, the attributes of every vendor request, and whether a
 * download link lies on the vendor's host. Each *_data table is run row by row by the slot of the
 * same name. The expected addresses spell out DescriptorPath in full, so those strings must change
 * with it.
 */
#include "vendor/vendor.h"

#include <QFile>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTest>

class tst_Vendor : public QObject
{
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void baseAddress_data();
    void baseAddress();
    void request();
    void vendorHost_data();
    void vendorHost();
};

void tst_Vendor::address_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("address");
    const QString path = Vendor::DescriptorPath;
    // Surrounding spaces and trailing slashes are dropped, while port and folder are kept before
    // the descriptor path. Any base that is not https or has no host gives an empty QUrl, whose
    // toString() is "".
    QTest::newRow("host") << "https://updates.example.org"
                          << "https://updates.example.org/docs/Downloads/wp_update";
    QTest::newRow("trailing slashes") << "https://updates.example.org//"
                                      << "https://updates.example.org/docs/Downloads/wp_update";
    QTest::newRow("port and folder")
        << "https://updates.example.org:8443/werkplekpoort"
        << "https://updates.example.org:8443/werkplekpoort/docs/Downloads/wp_update";
    QTest::newRow("spaces around") << "  https://updates.example.org  "
                                   << "https://updates.example.org/docs/Downloads/wp_update";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("http:// never") << "http://updates.example.org"
                                   << "";
    QTest::newRow("no scheme") << "updates.example.org"
                               << "";
    QTest::newRow("ftp") << "ftp://updates.example.org"
                         << "";
    QTest::newRow("no host") << "https://"
                             << "";
}

void tst_Vendor::address()
{
    QFETCH(QString, base);
    QFETCH(QString, address);
    QCOMPARE(Vendor::Address(base, Vendor::DescriptorPath).toString(), address);
}

void tst_Vendor::baseAddress_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("base");
    // The built-in address is expected whenever the file, the key or the [General] section is
    // absent; group and key names match regardless of case, and an empty value gives "".
    const QString builtIn = Vendor::BuiltInAddress();
    QTest::newRow("no settings file") << QByteArray() << builtIn;
    QTest::newRow("no key") << QByteArray("[General]\r\nLastServer=school\r\n") << builtIn;
    QTest::newRow("configured") << QByteArray(
                                       "[General]\r\nVendorUrl=https://updates.example.org\r\n")
                                << "https://updates.example.org";
    QTest::newRow("key in other case")
        << QByteArray("[general]\r\nvendorurl=https://updates.example.org\r\n")
        << "https://updates.example.org";
    QTest::newRow("empty value turns the vendor off")
        << QByteArray("[General]\r\nVendorUrl=\r\n") << "";
    QTest::newRow("other section")
        << QByteArray("[Other]\r\nVendorUrl=https://x.example\r\n") << builtIn;
}

void tst_Vendor::baseAddress()
{
    QFETCH(QByteArray, settings);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // The row with no bytes writes no file at all, so BaseAddress is given a path that does not
    // exist.
    if (!settings.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    QTEST(Vendor::BaseAddress(path), "base");
}

void tst_Vendor::request()
{
    const QUrl url(QStringLiteral("https://updates.example.org/x"));
    const QNetworkRequest request = Vendor::Request(url);
    QCOMPARE(request.url(), url);
    // Requests must not use HTTP/2 and must follow redirects only under NoLessSafeRedirectPolicy,
    // which refuses a redirect from https to http.
    QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);
    QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::NoLessSafeRedirectPolicy));
}

void tst_Vendor::vendorHost_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same host") << QStringLiteral("https://vendor.example/files/wp.zip") << true;
    QTest::newRow("same host, other case")
        << QStringLiteral("https://VENDOR.example/files/wp.zip") << true;
    QTest::newRow("same host, other port")
        << QStringLiteral("https://vendor.example:8443/wp.zip") << true;
    QTest::newRow("http") << QStringLiteral("http://vendor.example/files/wp.zip") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://vendor.example/files/wp.zip") << false;
    QTest::newRow("other host") << QStringLiteral("https://elders.example/wp.zip") << false;
    // The host must equal the vendor's exactly, ignoring case and port: a sub-domain or a longer
    // name that starts with it is refused.
    QTest::newRow("sub-domain") << QStringLiteral("https://dl.vendor.example/wp.zip") << false;
    QTest::newRow("host as a prefix")
        << QStringLiteral("https://vendor.example.elders.example/wp.zip") << false;
    // QUrl reads "vendor.example@" as a user name, so the host is elders.example and the link is
    // refused.
    QTest::newRow("vendor as user name")
        << QStringLiteral("https://vendor.example@elders.example/wp.zip") << false;
    QTest::newRow("relative") << QStringLiteral("/files/wp.zip") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_Vendor::vendorHost()
{
    QFETCH(QString, link);
    // StrictMode makes malformed links parse as invalid rather than being silently corrected.
    const QUrl url(link, QUrl::StrictMode);
    const QUrl vendor(QStringLiteral("https://vendor.example/docs/Downloads/wp_update"));
    QTEST(Vendor::IsOnVendorHost(url, vendor), "accepted");
    // A vendor address over http, or an empty one, accepts no link at all, whatever the row.
    QVERIFY(!Vendor::IsOnVendorHost(url, QUrl(QStringLiteral("http://vendor.example/"))));
    QVERIFY(!Vendor::IsOnVendorHost(url, QUrl()));
}

QTEST_GUILESS_MAIN(tst_Vendor)
#include "tst_vendor.moc"
