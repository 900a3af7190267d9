/*
 * Qt Test suite that drives the wake-up dialog and its monitor against a simulated school server,
 * with a fake clock for the wait limits and recorded message boxes. The school is started once for
 * the whole run, and its switches are cleared after every test. Each test builds a Run, which
 * wires boxes, clock, shell, channel and dialog together in member order. The test then calls
 * Start and blocks on the finished signal until an outcome arrives. While the wait runs, slots
 * hooked to logChanged or to polling timers move the fake clock on, so the monitor's steps and
 * time-outs happen without real waiting.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "requestlog.h"
#include "school/schoolchannel.h"
#include "schoolsim.h"
#include "shell/shell.h"
#include "takeover/dlgwakeup.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>

using End = WakeUpOutcome::End;

// The wake-up monitor against the test school's real scripts, with the fake clock for the
// wait limits and recorded message boxes.
class tst_WakeUp : public QObject
{
    Q_OBJECT

    struct Run {
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell{boxes, clock};
        SchoolChannel channel{shell};
        quint16 PHPpoort = 0;
        QString altPath;
        // Each member is built from the ones declared above it, so this order must hold: shell
        // needs boxes and clock, channel needs shell, and dialog needs all of them plus PHPpoort
        // and altPath.
        dlgWakeUp dialog{shell, channel, PHPpoort, altPath};

        // PHPpoort is set in the initializer list, and dialog is declared after it, so the dialog
        // is built only after the port holds the school's web port rather than 0.
        explicit Run(int webPort) : PHPpoort(quint16(webPort)) {}

        /// Starts the wait and returns when the monitor has given its outcome (or has
        /// refused to start).
        void start(const QString& mac, const QString& name, bool poweredOff)
        {
            // The spy exists before Start, so a finish emitted at any point after the call is
            // still caught.
            QSignalSpy finished(&dialog, &dlgWakeUp::finished);
            // When Start refuses, for example for an empty MAC, started stays false and no wait
            // happens.
            started = dialog.Start(mac, name, poweredOff);
            // The wait is capped at 120 s of real time. If it runs out, outcome stays empty and
            // the tests' QVERIFY(run.outcome) fails. The outcome is the first argument of the
            // first emission.
            if (started && finished.wait(120000))
                outcome = finished.first().first().value<WakeUpOutcome>();
        }
        // Records the requests sent over channel.Inet1, so tests can count how often each school
        // script was called.
        RequestLog requests{channel.Inet1};
        bool started = false;
        std::optional<WakeUpOutcome> outcome;
        /// The log from the oldest line on, without the times.
        QStringList messages() const
        {
            // The monitor keeps its log newest first, one line per entry, each ending in CRLF.
            QStringList lines =
                dialog.monitor.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            // Reversed so the list runs oldest first.
            std::reverse(lines.begin(), lines.end());
            for (QString& line : lines)
                line = line.section(QStringLiteral(": "), 1);
            return lines;
        }
    };

    std::unique_ptr<SchoolSim> m_school;

    // Meant for single-digit n. mac(2) gives "02:57:50:00:00:02", which the school stores as
    // registered/02-57-50-00-00-02.
    static QString mac(int n) { return QStringLiteral("02:57:50:00:00:0%1").arg(n); }

private slots:
    void initTestCase()
    {
        m_school = std::make_unique<SchoolSim>(QStringLiteral("geheim-123"), 2);
        // If the simulated school is not ready, the whole test run fails here.
        QVERIFY2(m_school->isReady(), "the test school does not start");
    }
    void cleanupTestCase() { m_school.reset(); }
    void cleanup()
    {
        // Clears every switch that tests set, so each test starts with the scripts' default
        // answers and no delays.
        for (const char* name : {"wakeup-answer", "wakeup-delay", "iptest-delay", "iptest-answer"})
            m_school->clearSwitch(QLatin1String(name));
    }

    void elapsedText_data()
    {
        // ElapsedText turns seconds into "mm:ss": 75.4 rounds to 75, which is 1 min 15 s. Halves
        // round to even, so 2.5 gives 2 and 3.5 gives 4. Minutes are not folded into hours, so
        // 6000 s gives "100:00".
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0.0 << "00:00";
        QTest::newRow("75.4 s") << 75.4 << "01:15";
        QTest::newRow("half rounds to even, down") << 2.5 << "00:02";
        QTest::newRow("half rounds to even, up") << 3.5 << "00:04";
        QTest::newRow("100 minutes") << 6000.0 << "100:00";
    }
    void elapsedText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(ElapsedText(seconds), text);
    }

    void workstationThatIsOnAnswersAtOnce()
    {
        Run run(m_school->webPort());
        QElapsedTimer timer;
        timer.start();
        // The workstation is on, so no wake signal is sent and the first address request already
        // succeeds.
        run.start(mac(1), QStringLiteral("lokaal01"), false);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Finished);
        QCOMPARE(run.outcome->clientIP, QStringLiteral("127.0.0.51"));
        // A workstation that is on gets a 180 s limit; a woken one gets 600 s.
        QCOMPARE(run.outcome->maxWaitTime, qint16(180));
        QCOMPARE(run.dialog.windowTitle(), QStringLiteral("lokaal01 overnemen"));
        QCOMPARE(run.messages(), (QStringList{"Het werkstation is aangemeld op het netwerk...",
                                              "Het werkstation is bereikbaar..."}));
        // The newest line is at the top, and it was logged at 00:00.
        QVERIFY(run.dialog.monitor.log().startsWith(
            QStringLiteral("00:00: Het werkstation is bereikbaar...\r\n")));
        QVERIFY(timer.elapsed() < 8000); // finished one second after activation, not ten
        QVERIFY(!run.dialog.isVisible());
        // The wake label keeps its initial text because no wake signal was sent.
        QCOMPARE(run.dialog.lblWakeSignal->text(), QStringLiteral("Initialiseren..."));
        QVERIFY(run.boxes.boxes.isEmpty());
    }

    void switchedOffWorkstationWakes()
    {
        Run run(m_school->webPort());
        // The steps after the wake signal come 10 s apart on the monitor's clock, which the
        // test moves on as soon as the workstation has booted and registered its address.
        QTimer booted;
        // Polls every 20 ms until the school has a registration file for MAC 2. It then moves the
        // monitor's clock 10 s on, to its next step.
        booted.setInterval(20);
        connect(&booted, &QTimer::timeout, &run.dialog, [&] {
            if (m_school->readFile(QStringLiteral("registered/02-57-50-00-00-02")).isEmpty())
                return;
            booted.stop();
            run.clock.advance(10000);
        });
        connect(&run.dialog.monitor, &WakeUpMonitor::logChanged, &run.dialog,
                [&](const QString& log) {
                    // The first log line starts the polling. When the "bereikbaar" line arrives,
                    // the next 10 s jump is queued so it runs from the event loop after this slot
                    // returns.
                    if (log.startsWith(QStringLiteral("00:00: Het opstartsignaal")))
                        booted.start();
                    else if (log.contains(QStringLiteral("bereikbaar")))
                        QTimer::singleShot(0, &run.dialog, [&] { run.clock.advance(10000); });
                });
        run.start(mac(2), QStringLiteral("lokaal02"), true);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Finished);
        QCOMPARE(run.outcome->maxWaitTime, qint16(600));
        QCOMPARE(run.outcome->clientIP, QStringLiteral("127.0.0.52"));
        QCOMPARE(run.messages(), (QStringList{"Het opstartsignaal is verzonden...",
                                              "Het werkstation is aangemeld op het netwerk...",
                                              "Het werkstation is bereikbaar..."}));
        QVERIFY(run.dialog.monitor.log().endsWith(
            QStringLiteral("00:00: Het opstartsignaal is verzonden...\r\n")));
        // Logged at the first step, 10 s on, with the time the window shows.
        const QString newest = run.dialog.monitor.log().section(QStringLiteral("\r\n"), 0, 0);
        // The newest entry carries a time from 00:10 to 00:19, the first step after the jump.
        QVERIFY2(newest.startsWith(QStringLiteral("00:1")), qPrintable(newest));
        QCOMPARE(run.dialog.lblWakeSignal->text(),
                 QStringLiteral("Het opstartsignaal is verzonden..."));
    }

    void waitLimits_data()
    {
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("messages");
        const QString noAddress =
            QStringLiteral("Bezig met aanmelden... lokaal03 heeft nog geen adres gemeld");
        // The jump to just before the limit passes a WakeTimer step: one more question.
        QTest::newRow("on: 3 minutes") << false << 180 << QStringList{noAddress, noAddress};
        QTest::newRow("woken: 10 minutes")
            << true << 600 << QStringList{"Het opstartsignaal is verzonden...", noAddress};
    }
    void waitLimits()
    {
        QFETCH(bool, poweredOff);
        QFETCH(int, limit);
        QFETCH(QStringList, messages);
        // LOKAAL03 never boots; the wake script is told to say "ok" without a packet.
        m_school->setSwitch(QStringLiteral("wakeup-answer"), "ok");
        Run run(m_school->webPort());
        // After the first log line the clock jumps to just before the limit, where the
        // monitor still waits (its step there logs the second line); the first LogTimer tick
        // past the limit ends the wait.
        bool waitingBeforeTheLimit = false;
        connect(&run.dialog.monitor, &WakeUpMonitor::logChanged, &run.dialog,
                [&](const QString& log) {
                    // Each log line ends in CRLF, so the CRLF count is the line count.
                    const qsizetype lines = log.count(QStringLiteral("\r\n"));
                    if (lines == 1) {
                        QTimer::singleShot(0, &run.dialog,
                                           [&] { run.clock.advance(qint64(limit - 3) * 1000); });
                    } else if (lines == 2) {
                        QTimer::singleShot(0, &run.dialog, [&] {
                            // Records that the dialog is still open just before the limit. The
                            // next 3000 ms then reaches the limit exactly.
                            waitingBeforeTheLimit = run.dialog.isVisible();
                            run.clock.advance(3000);
                        });
                    }
                });
        run.start(mac(3), QStringLiteral("lokaal03"), poweredOff);
        QVERIFY(waitingBeforeTheLimit);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Timeout);
        QCOMPARE(int(run.outcome->maxWaitTime), limit);
        // Compares "mm:ss" strings of equal width, so the shown time is at least the limit, for
        // example "03:00" for 180.
        QVERIFY(run.dialog.lblTimeElapsed->text() >= ElapsedText(limit));
        QCOMPARE(run.messages(), messages);
        QVERIFY2(
            run.outcome->cause.startsWith(QStringLiteral("lokaal03 heeft geen adres gemeld: ")),
            qPrintable(run.outcome->cause));
    }

    void wakeScriptAnswersInCapitals()
    {
        // Only lowercase "ok" counts as success, so the capital answer must end the wait with an
        // error.
        m_school->setSwitch(QStringLiteral("wakeup-answer"), "OK");
        Run run(m_school->webPort());
        run.start(mac(2), QStringLiteral("lokaal02"), true);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Error);
        QCOMPARE(run.outcome->errorMessage,
                 QStringLiteral("Er is een fout opgetreden bij het ontwaken van het "
                                "werkstation.\r\n\r\nMeld dit aan uw ict-er."));
        // Nothing runs on after the end: no step, no time-out.
        QSignalSpy elapsed(&run.dialog.monitor, &WakeUpMonitor::elapsedChanged);
        // Moves past even the 600 s limit and lets 50 ms of events run. No elapsed update and no
        // address request show that the monitor stopped at the error.
        run.clock.advance(700000);
        QTest::qWait(50);
        QCOMPARE(elapsed.count(), 0);
        QCOMPARE(run.requests.count(QStringLiteral("wppciptest.php")), 0);
    }

    void requestThatFailsCountsAsNoAnswer()
    {
        m_school->setSwitch(QStringLiteral("iptest-delay"), "3");
        Run run(m_school->webPort());
        // Set below the script's delay, so the first address request fails and must be treated as
        // no answer.
        run.channel.Inet1.RequestTimeout = 1;
        // The failed first request is logged as no address yet; the wait goes on to its
        // limit.
        bool waitingAfterTheFailure = false;
        connect(&run.dialog.monitor, &WakeUpMonitor::logChanged, &run.dialog,
                [&](const QString& log) {
                    if (!log.contains(QStringLiteral("Bezig met aanmelden... ")))
                        return;
                    QTimer::singleShot(0, &run.dialog, [&] {
                        waitingAfterTheFailure = run.dialog.isVisible();
                        // 181000 ms passes the 180 s limit by one second, so the next tick ends
                        // the wait.
                        run.clock.advance(181000);
                    });
                });
        run.start(mac(1), QStringLiteral("lokaal01"), false);
        QVERIFY(waitingAfterTheFailure);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Timeout);
        // value(0) gives an empty string when there are no messages, so the check fails instead of
        // indexing out of range.
        QVERIFY2(run.messages().value(0).startsWith(
                     QStringLiteral("Bezig met aanmelden... het script wppciptest.php gaf geen "
                                    "antwoord: ")),
                 qPrintable(run.messages().value(0)));
    }

    // "Annuleren", Esc and the close box end the wait at once, also while a request hangs;
    // the request is dropped.
    void cancelDuringRequest_data()
    {
        QTest::addColumn<QString>("delaySwitch");
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<QString>("how");
        QTest::newRow("address request, button") << "iptest-delay" << false << "button";
        QTest::newRow("wake request, button") << "wakeup-delay" << true << "button";
        QTest::newRow("wake request, Esc") << "wakeup-delay" << true << "esc";
        QTest::newRow("wake request, close box") << "wakeup-delay" << true << "close";
    }
    void cancelDuringRequest()
    {
        QFETCH(QString, delaySwitch);
        QFETCH(bool, poweredOff);
        QFETCH(QString, how);
        // The chosen script hangs long enough that the cancel always lands while its request is
        // open.
        m_school->setSwitch(delaySwitch, "20");
        Run run(m_school->webPort());
        bool hiddenAtOnce = false;
        bool requestDropped = false;
        QElapsedTimer real;
        // Acts as soon as the slow request is under way.
        QTimer act;
        act.setInterval(20);
        connect(&act, &QTimer::timeout, &run.dialog, [&] {
            // Waits until the request is in flight and the matching busy label shows: the wake
            // label when powered off, the address label otherwise.
            if (!run.channel.Inet1.StillExecuting() ||
                !(poweredOff ? run.dialog.lblWakeUpBusy : run.dialog.lblHasIPBusy)->isVisible())
                return;
            act.stop();
            // qWait runs events here, giving the school time to receive the request.
            QTest::qWait(200); // the school has the request
            real.start();
            if (how == QLatin1String("button"))
                run.dialog.CancelButton->click();
            else if (how == QLatin1String("esc"))
                QTest::keyClick(&run.dialog, Qt::Key_Escape);
            else
                run.dialog.close();
            // Both are checked straight after the cancel in the same slot, so hiding the dialog
            // and dropping the request must happen at once.
            hiddenAtOnce = !run.dialog.isVisible();
            requestDropped = !run.channel.Inet1.StillExecuting();
        });
        act.start();
        run.start(mac(1), QStringLiteral("lokaal01"), poweredOff);
        QVERIFY(hiddenAtOnce);
        QVERIFY(requestDropped);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Cancelled);
        // The cancel is measured in real time and must end well within the 20 delay set on the
        // script.
        QVERIFY(real.elapsed() < 5000);
        QVERIFY(!run.dialog.lblWakeUpBusy->isVisible() && !run.dialog.lblHasIPBusy->isVisible());
        // No line is logged because the only request never completed.
        QCOMPARE(run.messages(), QStringList());
    }

    // Restoring a minimised monitor (a new show event) does not start it again.
    void activationOncePerWait()
    {
        m_school->setSwitch(QStringLiteral("wakeup-answer"), "ok");
        Run run(m_school->webPort());
        // Minimises, restores, hides and shows again, which gives several new show events, then
        // cancels 500 ms later.
        QTimer::singleShot(500, &run.dialog, [&] {
            run.dialog.showMinimized();
            QTimer::singleShot(200, &run.dialog, [&] {
                run.dialog.showNormal();
                run.dialog.hide();
                run.dialog.show();
                QTimer::singleShot(500, &run.dialog, [&] { run.dialog.CancelButton->click(); });
            });
        });
        run.start(mac(3), QStringLiteral("lokaal03"), true);
        QVERIFY(run.outcome);
        QCOMPARE(run.outcome->end, End::Cancelled);
        // Despite the repeated show events, the wake script was called exactly once.
        QCOMPARE(run.requests.count(QStringLiteral("wppcwakeup.php")), 1);
        QCOMPARE(run.messages(), QStringList{"Het opstartsignaal is verzonden..."});
    }

    void missingMac()
    {
        Run run(m_school->webPort());
        // An empty MAC makes Start refuse. The dialog stays hidden and one warning box is
        // recorded.
        run.start(QString(), QStringLiteral("lokaal01"), false);
        QVERIFY(!run.started);
        QVERIFY(!run.dialog.isVisible());
        QCOMPARE(run.boxes.boxes.size(), 1);
        QCOMPARE(run.boxes.boxes.first().text,
                 QStringLiteral("De juiste gegevens om het werkstation op te kunnen starten "
                                "ontbreken.\r\n\r\nMeld dit aan uw ict-er."));
        QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(run.boxes.boxes.first().icon, BoxIcon::Warning);
    }
};

// Creates the application and runs each private slot as a test. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(tst_WakeUp)
#include "tst_wakeup.moc"
