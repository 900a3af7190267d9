// The reader of the program's pictures: binary PPM and PAM with eight bits per sample. What
// it does not read gives a null picture, never one made of bytes past the data.

#include "design/design.h"
#include "design/netpbm.h"

#include <QTest>

namespace
{

// Builds a PAM file: the "P7" line, the given header lines, "ENDHDR", then the pixel bytes with
// nothing in between.
QByteArray pam(const QByteArray& header, const QByteArray& pixels)
{
    return "P7\n" + header + "ENDHDR\n" + pixels;
}

} // namespace

class tst_Netpbm : public QObject
{
    Q_OBJECT
private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QList<QRgb>>("pixels"); // the top row, left to right

        // The explicit length of 6 keeps the zero bytes. The data is two RGB pixels: red, then (0,
        // 128, 255).
        const QByteArray twoPixels("\xff\x00\x00\x00\x80\xff", 6);
        // A 2×1 P6 file with maxval 255 gives an RGB32 image.
        QTest::newRow("ppm") << QByteArray("P6\n2 1\n255\n") + twoPixels << QImage::Format_RGB32
                             << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 128, 255)};
        // Pixel bytes that look like white space or digits are pixels all the same.
        QTest::newRow("ppm, comments and other white space")
            << QByteArray("P6 # by hand\r\n2\t# wide\n1 255 ") + QByteArray("\n\n0\x20\t9", 6)
            << QImage::Format_RGB32 << QList<QRgb>{qRgb('\n', '\n', '0'), qRgb(' ', '\t', '9')};
        QTest::newRow("pam, rgb") << pam("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n",
                                         twoPixels)
                                  << QImage::Format_RGB32
                                  << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 128, 255)};
        // The header lines come in another order with a comment among them. The second pixel's
        // alpha 0x80 is 128, and the image is premultiplied, so the expected value goes through
        // qPremultiply.
        QTest::newRow("pam, rgb and alpha, any order of lines")
            << pam("# made by hand\nTUPLTYPE RGB_ALPHA\nMAXVAL 255\nDEPTH 4\nHEIGHT 1\nWIDTH 2\n",
                   QByteArray("\xff\x00\x00\xff\x00\x00\xff\x80", 8))
            << QImage::Format_ARGB32_Premultiplied
            << QList<QRgb>{qRgba(255, 0, 0, 255), qPremultiply(qRgba(0, 0, 255, 128))};
    }

    // The height is always 1, so only the top row is compared, one pixel per list entry.
    void reads()
    {
        QFETCH(QByteArray, data);
        QFETCH(QImage::Format, format);
        QFETCH(QList<QRgb>, pixels);
        const QImage image = readNetpbm(data);
        QCOMPARE(image.format(), format);
        QCOMPARE(image.size(), QSize(int(pixels.size()), 1));
        for (int x = 0; x < pixels.size(); ++x)
            QCOMPARE(image.pixel(x, 0), pixels[x]);
    }

    // Every row must make readNetpbm return a null image.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Six bytes are exactly two RGB pixels, enough for a 2×1 P6 file.
        const QByteArray ppmPixels(6, '\x7f');
        // A 2×1 RGB_ALPHA header, which needs 8 pixel bytes.
        const QByteArray header("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("grey ppm") << QByteArray("P5\n2 1\n255\n") + QByteArray(2, '\0');
        QTest::newRow("plain ppm") << QByteArray("P3\n1 1\n255\n0 0 0\n");
        // Maxval 65535 is refused even though the 12 bytes given would cover two bytes per sample.
        QTest::newRow("16-bit samples") << QByteArray("P6\n2 1\n65535\n") + ppmPixels + ppmPixels;
        QTest::newRow("ppm one byte short") << QByteArray("P6\n2 1\n255\n") + ppmPixels.chopped(1);
        QTest::newRow("ppm without pixels") << QByteArray("P6\n2 1\n255");
        // "255" is followed directly by pixel bytes, with no separating white space.
        QTest::newRow("ppm no white space after maxval") << QByteArray("P6\n2 1\n255") + ppmPixels;
        QTest::newRow("ppm width zero") << QByteArray("P6\n0 1\n255\n");
        QTest::newRow("ppm width not a number") << QByteArray("P6\nx 1\n255\n") + ppmPixels;
        // The claimed size is far larger than the 6 bytes present, so the reader must refuse it
        // instead of reading past the data.
        QTest::newRow("ppm size far beyond its data")
            << QByteArray("P6\n999999999 999999999\n255\n") + ppmPixels;
        // A width with leading zeros, ten digits long, is refused even though its value is 2.
        QTest::newRow("ppm width of ten digits")
            << QByteArray("P6\n0000000002 1\n255\n") + ppmPixels;
        QTest::newRow("pam one byte short") << pam(header, QByteArray(7, '\0'));
        QTest::newRow("pam without ENDHDR") << "P7\n" + header + QByteArray(8, '\0');
        // DEPTH 4 does not fit TUPLTYPE RGB, so the file is refused even though 8 bytes are
        // present.
        QTest::newRow("pam depth beside its tuple type")
            << pam("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n", QByteArray(8, '\0'));
        QTest::newRow("pam grey") << pam(
            "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", QByteArray(2, '\0'));
        QTest::newRow("pam without height")
            << pam("WIDTH 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", QByteArray(8, '\0'));
        QTest::newRow("pam negative width") << pam(
            "WIDTH -2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", QByteArray(8, '\0'));
    }

    void refuses()
    {
        QFETCH(QByteArray, data);
        QVERIFY(readNetpbm(data).isNull());
    }

    // Each picture compiled into the program reads, at its size and, where it has them, with
    // its transparent pixels.
    void programPictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("transparent");
        QTest::newRow("banner") << QStringLiteral(":/banner.ppm") << QSize(423, 71) << false;
        QTest::newRow("banner@2x") << QStringLiteral(":/banner@2x.ppm") << QSize(846, 142) << false;
        QTest::newRow("green banner")
            << QStringLiteral(":/banner-green.ppm") << QSize(423, 71) << false;
        QTest::newRow("green banner@2x")
            << QStringLiteral(":/banner-green@2x.ppm") << QSize(846, 142) << false;
        QTest::newRow("icon") << QStringLiteral(":/icon.pam") << QSize(64, 64) << true;
        QTest::newRow("icon@2x") << QStringLiteral(":/icon@2x.pam") << QSize(128, 128) << true;
        for (const char* marker : {"marker-grey", "marker-green"}) {
            QTest::newRow(marker) << QStringLiteral(":/%1.pam").arg(QLatin1String(marker))
                                  << QSize(32, 32) << true;
        }
        QTest::newRow("marker-grey@2x")
            << QStringLiteral(":/marker-grey@2x.pam") << QSize(64, 64) << true;
        QTest::newRow("marker-green@2x")
            << QStringLiteral(":/marker-green@2x.pam") << QSize(64, 64) << true;
    }

    // picture loads from the program's compiled-in resources.
    void programPictures()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, transparent);
        const QImage image = picture(path);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), transparent);
        // In a transparent picture, the top-left corner must be fully clear and the centre fully
        // opaque.
        if (transparent) {
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            const QPoint middle(size.width() / 2, size.height() / 2);
            QCOMPARE(qAlpha(image.pixel(middle)), 255);
        }
    }

    // A resource path that does not exist gives a null image.
    void missingPictureIsNull() { QVERIFY(picture(QStringLiteral(":/missing.pam")).isNull()); }
};

// Unlike the INI tests, this uses QTEST_MAIN, so a full application object is created.
QTEST_MAIN(tst_Netpbm)

#include "tst_netpbm.moc"
