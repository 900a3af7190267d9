/*
 * Tests the advanced-settings window against a settings file in a temporary directory. Each test
 * starts with no file, may first write a General/Resolution value, then builds the window on that
 * path. It checks the slider position and the resolution label, and what gets stored after Ok,
 * Cancel, Enter or Esc. The close callback counts closes in m_closed, so a test can check that it
 * runs once for each time the window closes.
 */
#include "settings/ini.h"
#include "takeover/frmadvanced.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

class tst_frmAdvanced : public QObject
{
    Q_OBJECT
    QString stored() const
    {
        // Reads the value back from the file; when nothing was ever written it is an empty
        // QString, which the first test relies on.
        return ReadIniValue(m_file, QStringLiteral("General"), QStringLiteral("Resolution"));
    }
    void store(const QString& value)
    {
        WriteIniValue(m_file, QStringLiteral("General"), QStringLiteral("Resolution"), value);
    }

    // One temporary directory serves every test in the object; init() clears the file inside it
    // instead.
    QTemporaryDir m_dir;
    QString m_file;
    int m_closed = 0;

private slots:
    void init()
    {
        m_file = m_dir.filePath(QStringLiteral("settings.ini"));
        // Removing the file makes every test start as a first opening; without it, a value stored
        // by an earlier test would move the slider.
        QFile::remove(m_file);
        m_closed = 0;
    }

    void firstOpeningWithoutStoredSize()
    {
        // The second argument is called on each close; tests that pass {} do not count closes.
        frmAdvanced window(m_file, [this] { ++m_closed; });
        QCOMPARE(window.windowTitle(), QStringLiteral("Zelvo Werkplekpoort (Geavanceerd)"));
        QCOMPARE(window.Slider1->value(), 1);
        QCOMPARE(window.lblResolution->text(), QStringLiteral("800 x 600"));
        window.show();
        window.cmdAnnuleren->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(stored(), QString());
        QCOMPARE(m_closed, 1);
    }

    void storedPosition_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << "0" << 0 << "640 x 480";
        QTest::newRow("2") << "2" << 2 << "1024 x 768";
        QTest::newRow("3") << "3" << 3 << "1280 x 960";
        QTest::newRow("4") << "4" << 4 << "Volledig scherm";
        // A stored value outside 0..4, or one that is negative, not a number or not a whole
        // number, falls back to position 1 and "800 x 600", as with no stored value at all.
        QTest::newRow("out of range") << "7" << 1 << "800 x 600";
        QTest::newRow("negative") << "-1" << 1 << "800 x 600";
        QTest::newRow("no number") << "groot" << 1 << "800 x 600";
        QTest::newRow("fraction") << "2.5" << 1 << "800 x 600";
    }
    void storedPosition()
    {
        QFETCH(QString, value);
        QFETCH(int, position);
        QFETCH(QString, text);
        store(value);
        frmAdvanced window(m_file, {});
        QCOMPARE(window.Slider1->value(), position);
        QCOMPARE(window.lblResolution->text(), text);
    }

    void sliderTexts()
    {
        frmAdvanced window(m_file, {});
        const QStringList texts{"640 x 480", "800 x 600", "1024 x 768", "1280 x 960",
                                "Volledig scherm"};
        // Positions 0 to 4 map index for index onto the texts list; for example, position 3 gives
        // "1280 x 960".
        for (int position = 0; position <= 4; ++position) {
            window.Slider1->setValue(position);
            QCOMPARE(window.lblResolution->text(), texts.at(position));
        }
    }

    void okStoresAndCancelKeepsTheSliderWhereItWasLeft()
    {
        frmAdvanced window(m_file, [this] { ++m_closed; });
        window.show();
        window.Slider1->setValue(4);
        QTest::keyClick(&window, Qt::Key_Return); // Enter confirms
        QVERIFY(!window.isVisible());
        QCOMPARE(stored(), QStringLiteral("4"));

        // After Esc the file still holds "4", yet the slider keeps 0 when the window is shown
        // again: cancelling does not reset the slider to the stored value.
        window.show();
        window.Slider1->setValue(0);
        QTest::keyClick(&window, Qt::Key_Escape); // Esc cancels
        QVERIFY(!window.isVisible());
        QCOMPARE(stored(), QStringLiteral("4"));
        window.show();
        QCOMPARE(window.Slider1->value(), 0);
        QCOMPARE(window.lblResolution->text(), QStringLiteral("640 x 480"));
        // Enter and Esc each closed the window once, so the callback ran twice.
        QCOMPARE(m_closed, 2);
    }
};

QTEST_MAIN(tst_frmAdvanced)
#include "tst_frmadvanced.moc"
