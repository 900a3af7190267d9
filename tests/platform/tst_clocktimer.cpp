#include "fakeclock.h"
#include "platform/clock.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// The timers the roads wait on: real time on the system clock, and jumps of a test's clock.
class tst_ClockTimer : public QObject
{
    Q_OBJECT
private slots:
    void firesNotBeforeItsInterval()
    {
        auto clock = createSystemClock();
        ClockTimer timer(*clock);
        timer.setSingleShot(true);
        QSignalSpy fired(&timer, &ClockTimer::timeout);
        const qint32 start = clock->tickCount();
        timer.start(100);
        QVERIFY(fired.wait(5000));
        QVERIFY(clock->tickCount() - start >= 100);
        QTest::qWait(150);
        QCOMPARE(fired.count(), 1); // single-shot
        QVERIFY(!timer.isActive());
    }

    // A jump of the clock makes due timers fire at once, each once, and leaves the rest of
    // a longer wait.
    void jumpFiresWhatIsDue_data()
    {
        QTest::addColumn<qint32>("startTick");
        QTest::newRow("ordinary") << qint32(1000);
        QTest::newRow("counter wraps in the jump")
            << qint32(std::numeric_limits<qint32>::max() - 5000);
    }
    void jumpFiresWhatIsDue()
    {
        QFETCH(qint32, startTick);
        FakeClock clock;
        clock.freeze();
        clock.setTick(startTick);
        ClockTimer longWait(clock);
        ClockTimer shortWait(clock);
        ClockTimer farAway(clock);
        QStringList order;
        connect(&longWait, &ClockTimer::timeout, this, [&] { order << "long"; });
        connect(&shortWait, &ClockTimer::timeout, this, [&] { order << "short"; });
        connect(&farAway, &ClockTimer::timeout, this, [&] { order << "far"; });
        longWait.setSingleShot(true);
        shortWait.setSingleShot(true);
        longWait.start(60000);
        shortWait.start(10000);
        farAway.start(600000);

        QElapsedTimer real;
        real.start();
        clock.advance(60000);
        QTRY_COMPARE(order.size(), 2);
        order.sort();
        QCOMPARE(order, QStringList({"long", "short"}));
        QVERIFY(real.elapsed() < 5000);
        QVERIFY(farAway.isActive());
        QTest::qWait(50);
        QCOMPARE(order.size(), 2);
    }

    // As with QTimer, a new interval starts a running timer again.
    void newIntervalStartsAgain()
    {
        FakeClock clock;
        clock.freeze();
        ClockTimer timer(clock);
        QSignalSpy fired(&timer, &ClockTimer::timeout);
        timer.start(10000);
        clock.advance(9000);
        timer.setInterval(10000);
        clock.advance(9000);
        QTest::qWait(20);
        QCOMPARE(fired.count(), 0);
        clock.advance(1000);
        QTRY_COMPARE(fired.count(), 1);
        QVERIFY(timer.isActive()); // repeats
        timer.stop();
        clock.advance(20000);
        QTest::qWait(20);
        QCOMPARE(fired.count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ClockTimer)
#include "tst_clocktimer.moc"
