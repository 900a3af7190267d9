#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "shell/shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class tst_Shell : public QObject
{
    Q_OBJECT
private slots:
    void debugMessageOnlyInDebugModeWithShowFlag_data()
    {
        QTest::addColumn<bool>("debugmode");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no -d, flag set") << false << true << false;
        QTest::newRow("no -d, flag clear") << false << false << false;
        QTest::newRow("-d, flag clear") << true << false << false;
        QTest::newRow("-d, flag set") << true << true << true;
    }
    void debugMessageOnlyInDebugModeWithShowFlag()
    {
        QFETCH(bool, debugmode);
        QFETCH(bool, show);
        FakeMessageBoxes boxes;
        FakeClock clock;
        clock.freeze();
        clock.setTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        Shell shell(boxes, clock);
        shell.debugmode = debugmode;
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        shell.DebugMessage(QStringLiteral("hallo"), show);
        QTEST(!boxes.boxes.isEmpty(), "shown");
        if (!boxes.boxes.isEmpty()) {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("Zelvo Werkplekpoort"));
            QCOMPARE(boxes.boxes[0].icon, BoxIcon::None);
            QCOMPARE(boxes.boxes[0].text, QStringLiteral("04-03-2026 05:06:07: hallo"));
        }
    }

    void debugLineHasRegionalDateAndTimeWithoutZone_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("line");
        QTest::newRow("nl_NL") << QLocale(QLocale::Dutch, QLocale::Netherlands)
                               << "04-03-2026 17:06:07: hallo";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << "3/4/26 5:06:07 PM: hallo";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                               << "04.03.26 17:06:07: hallo";
    }
    void debugLineHasRegionalDateAndTimeWithoutZone()
    {
        QFETCH(QLocale, locale);
        FakeMessageBoxes boxes;
        FakeClock clock;
        clock.freeze();
        clock.setTime(QDateTime(QDate(2026, 3, 4), QTime(17, 6, 7)));
        Shell shell(boxes, clock);
        shell.debugmode = true;
        QLocale::setDefault(locale);
        shell.DebugMessage(QStringLiteral("hallo"), true);
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        QCOMPARE(boxes.boxes.size(), 1);
        QTEST(boxes.boxes[0].text, "line");
    }

    void pauseWaitsAtLeastItsTimeAndRunsEvents()
    {
        FakeMessageBoxes boxes;
        auto clock = createSystemClock();
        Shell shell(boxes, *clock);
        QPushButton button;
        int clicks = 0;
        connect(&button, &QPushButton::clicked, [&] { ++clicks; });
        QTimer::singleShot(20, &button, [&] { button.click(); });
        const qint32 start = clock->tickCount();
        QVERIFY(shell.Pause(100));
        QVERIFY(clock->tickCount() - start > 100);
        QCOMPARE(clicks, 1); // the click ran during the pause
    }

    void pauseOfZeroStillRunsEventsOnce()
    {
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell(boxes, clock);
        bool ran = false;
        QMetaObject::invokeMethod(
            this, [&] { ran = true; }, Qt::QueuedConnection);
        QVERIFY(shell.Pause(0));
        QVERIFY(ran);
    }

    void tickCounterWrapEndsPause()
    {
        FakeMessageBoxes boxes;
        FakeClock clock;
        clock.freeze();
        clock.setTick(std::numeric_limits<qint32>::max() - 10);
        Shell shell(boxes, clock);
        QTimer::singleShot(10, [&] { clock.advance(20); }); // passes into negative values
        QElapsedTimer real;
        real.start();
        QVERIFY(shell.Pause(60000));
        QVERIFY(real.elapsed() < 30000);
        QVERIFY(clock.tickCount() < 0);
    }

    void noticeAndProblemShowTheirBoxAndMakeIdle_data()
    {
        QTest::addColumn<bool>("problem");
        QTest::newRow("notice") << false;
        QTest::newRow("problem") << true;
    }
    void noticeAndProblemShowTheirBoxAndMakeIdle()
    {
        QFETCH(bool, problem);
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell(boxes, clock);
        int idle = 0;
        shell.setIdleHandler([&] { ++idle; });
        if (problem)
            shell.ShowProblem(QStringLiteral("fout"));
        else
            shell.ShowNotice(QStringLiteral("let op"));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(boxes.boxes[0].icon, problem ? BoxIcon::Warning : BoxIcon::Information);
        QCOMPARE(idle, 1);
    }

    void endingProgramEndsPauseAndSilencesMessages()
    {
        FakeMessageBoxes boxes;
        auto clock = createSystemClock();
        Shell shell(boxes, *clock);
        shell.debugmode = true;
        bool paused = true;
        QElapsedTimer real;
        // The real road out: the application's own loop, left through exit().
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(50, [&] {
                shell.setEnding();
                QCoreApplication::exit(0);
            });
            real.start();
            paused = shell.Pause(60000);
            // Whatever the flow would still say is not shown.
            shell.ShowProblem(QStringLiteral("fout"));
            shell.DebugMessage(QStringLiteral("debug"), true);
        });
        QCoreApplication::exec();
        QVERIFY(!paused);
        QVERIFY(real.elapsed() < 5000);
        QVERIFY(boxes.boxes.isEmpty());
    }
};

QTEST_MAIN(tst_Shell)
#include "tst_shell.moc"
