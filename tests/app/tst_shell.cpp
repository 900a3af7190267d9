/*
 * Tests the Shell helpers against fake message boxes and a fake or system clock. DebugMessage is
 * checked across the four combinations of debug mode and its show flag, with the box's title, icon
 * and timestamped text. Pause is checked for waiting at least its time, for running queued events
 * even at zero, and for ending when the tick counter wraps. ShowNotice and ShowProblem are checked
 * for their box, one call of the idle handler and the removal of the override cursor.
 */
#include "app/shell.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class tst_Shell : public QObject
{
    Q_OBJECT
private slots:
    // Only the row with both debug mode and the show flag set expects a box; either one alone must
    // show nothing.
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
        // Freezing the clock keeps the timestamp in the text equal to the time set below, so the
        // prefix check cannot miss by a second.
        clock.freeze();
        clock.setTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        Shell shell(boxes, clock);
        shell.debugmode = debugmode;
        // With the Dutch locale the timestamp is written day-month-year with dashes, which is the
        // prefix checked below.
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        shell.DebugMessage(QStringLiteral("hallo"), show);
        QTEST(!boxes.boxes.isEmpty(), "shown");
        if (!boxes.boxes.isEmpty()) {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("Zelvo Werkplekpoort"));
            QCOMPARE(boxes.boxes[0].icon, BoxIcon::None);
            QVERIFY2(boxes.boxes[0].text.startsWith(QStringLiteral("04-03-2026 05:06:07")),
                     qPrintable(boxes.boxes[0].text));
            QVERIFY(boxes.boxes[0].text.endsWith(QStringLiteral(": hallo")));
        }
    }

    void pauseWaitsAtLeastItsTimeAndRunsEvents()
    {
        FakeMessageBoxes boxes;
        auto clock = createSystemClock();
        Shell shell(boxes, *clock);
        QPushButton button;
        int clicks = 0;
        connect(&button, &QPushButton::clicked, [&] { ++clicks; });
        // The click is queued 20 ms into a 100 ms pause, so it only counts if Pause runs the event
        // loop while it waits.
        QTimer::singleShot(20, &button, [&] { button.click(); });
        const qint32 start = clock->tickCount();
        shell.Pause(100);
        // Strictly greater: Pause must wait past its full 100 ms measured on the same tick
        // counter.
        QVERIFY(clock->tickCount() - start > 100);
        QCOMPARE(clicks, 1); // the click ran during the pause
    }

    void pauseOfZeroStillRunsEventsOnce()
    {
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell(boxes, clock);
        bool ran = false;
        // A queued call only runs when events are processed; Pause(0) must still process them
        // once.
        QMetaObject::invokeMethod(
            this, [&] { ran = true; }, Qt::QueuedConnection);
        shell.Pause(0);
        QVERIFY(ran);
    }

    void tickCounterWrapEndsPause()
    {
        FakeMessageBoxes boxes;
        FakeClock clock;
        clock.freeze();
        // Ten below the qint32 maximum, so advancing by 20 overflows to about the minimum plus 9,
        // a negative tick count.
        clock.setTick(std::numeric_limits<qint32>::max() - 10);
        Shell shell(boxes, clock);
        QTimer::singleShot(10, [&] { clock.advance(20); }); // passes into negative values
        QElapsedTimer real;
        real.start();
        // A 60000 ms pause must end soon after the counter jumps backwards; the real timer allows
        // 30000 ms, far less than the pause asked for.
        shell.Pause(60000);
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
        // Set before the box so the check below shows that showing a notice or problem removes the
        // wait cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (problem)
            shell.ShowProblem(QStringLiteral("fout"));
        else
            shell.ShowNotice(QStringLiteral("let op"));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(boxes.boxes[0].icon, problem ? BoxIcon::Warning : BoxIcon::Information);
        QCOMPARE(idle, 1);
        QVERIFY(!QApplication::overrideCursor());
    }
};

QTEST_MAIN(tst_Shell)
#include "tst_shell.moc"
