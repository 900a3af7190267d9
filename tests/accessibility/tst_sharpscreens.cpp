// On a screen with twice the pixels (QT_SCALE_FACTOR=2) every window keeps its layout and
// its pictures come from their @2x versions: drawn pixel for pixel, not blown up.

#include "design/design.h"
#include "everywindow.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace
{

/// Largest difference of any colour channel between two images of the same size.
int largestDifference(const QImage& a, const QImage& b)
{
    // Both images are converted to ARGB32 so pixel() reads channels the same way whatever their
    // format; alpha is not compared, and the loop runs over the first image's size.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            // For example, pixels (10,20,30) and (12,19,30) give 2, which the window test still
            // accepts.
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

} // namespace

class tst_SharpScreens : public QObject
{
    Q_OBJECT
private slots:
    // main sets QT_SCALE_FACTOR to 2 before the QApplication exists; this stops the run if that
    // scale did not take effect.
    void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), 2.0); }

    void window_data()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const auto& [name, make] : m_windows.windows())
            QTest::newRow(qPrintable(name)) << index++;
    }

    void window()
    {
        QFETCH(int, index);
        const std::unique_ptr<QWidget> window = m_windows.windows().at(index).second();
        // The design's sizes hold in logical pixels; the picture has twice as many. (The
        // window is drawn without being shown: showing the wake-up window would start it.)
        const QImage shot = window->grab().toImage();
        // grab renders at the device pixel ratio, so a 400×300 window gives an 800×600 image.
        QCOMPARE(shot.size(), window->size() * 2);
        for (QWidget* child : window->findChildren<QWidget*>()) {
            const auto* label = qobject_cast<QLabel*>(child);
            // Only visible direct children must lie inside the window; labels with neither text
            // nor picture show nothing and are skipped.
            if (!child->isVisibleTo(window.get()) || child->parentWidget() != window.get() ||
                (label && label->text().isEmpty() && label->pixmap().isNull()))
                continue;
            QVERIFY2(window->rect().contains(child->geometry()), qPrintable(child->objectName()));
        }

        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->hasScaledContents() || !label->isVisibleTo(window.get()))
                continue;
            QVERIFY2(!label->pixmap().isNull(), qPrintable(label->objectName()));
            // imgGreen must match the green picture; every other banner must match the plain one.
            const QString source = label->objectName() == u"imgGreen"
                                       ? QStringLiteral(":/banner-green@2x.ppm")
                                       : QStringLiteral(":/banner@2x.ppm");
            const QImage sharp(source);
            QCOMPARE(label->pixmap().devicePixelRatio(), 2.0);
            // The label's logical geometry, doubled, is its place in the shot: a 423×71 banner at
            // (10,5) covers 846×142 pixels from (20,10).
            const QRect place(label->geometry().topLeft() * 2, label->size() * 2);
            QCOMPARE(place.size(), sharp.size());
            // A tolerance of 2 per channel allows for rounding while still requiring the @2x
            // pixels themselves.
            QVERIFY2(largestDifference(shot.copy(place), sharp) <= 2,
                     qPrintable(label->objectName()));
        }
    }

    void programIcon()
    {
        // Asking for 64×64 at ratio 2 must give 128×128 device pixels.
        const QPixmap icon = ::programIcon().pixmap(QSize(64, 64), 2.0);
        QCOMPARE(icon.size(), QSize(128, 128));
        QCOMPARE(icon.devicePixelRatio(), 2.0);
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QSize>("size");
        QTest::newRow("banner") << QStringLiteral(":/banner.ppm") << QSize(423, 71);
        QTest::newRow("green banner") << QStringLiteral(":/banner-green.ppm") << QSize(423, 71);
        QTest::newRow("icon") << QStringLiteral(":/icon.pam") << QSize(64, 64);
        QTest::newRow("grey marker") << QStringLiteral(":/marker-grey.pam") << QSize(32, 32);
        QTest::newRow("green marker") << QStringLiteral(":/marker-green.pam") << QSize(32, 32);
    }

    void pictures()
    {
        QFETCH(QString, picture);
        QFETCH(QSize, size);
        const QPixmap sharp = sharpPixmap(picture);
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        // sharpPixmap must keep the logical size of the 1x picture and double its pixels, e.g. a
        // 423×71 banner becomes 846×142 pixels at ratio 2.
        QCOMPARE(sharp.deviceIndependentSize().toSize(), size);
        QCOMPARE(sharp.size(), size * 2);
    }

private:
    EveryWindow m_windows;
};

int main(int argc, char* argv[])
{
    // The scale must be set before the QApplication is made, which is why this test has its own
    // main instead of QTEST_MAIN.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    tst_SharpScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sharpscreens.moc"
