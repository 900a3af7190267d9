/*
 * Drives the wake-up monitor through its steps on a frozen fake clock, with a fake school whose
 * requests stay open until the test answers them, so no real time passes. Each test builds a Run,
 * whose handlers record every step name, the busy and marker flags per row, the closes and the
 * outcomes. It then calls prepare, activates the monitor and feeds answers and clock time through
 * act and pass. Finally it compares the recorded trail, the requested scripts, the log and the
 * outcome.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakeschoolrequests.h"
#include "shell/shell.h"
#include "takeover/wakeupmonitor.h"

#include <QCoreApplication>
#include <QMap>
#include <QMetaEnum>
#include <QPointer>
#include <QTest>
#include <optional>

using End = WakeUpOutcome::End;
using Step = WakeUpMonitor::Step;

namespace
{

// The expected script paths in normalPath_data spell out this MAC and Address as literal text, so
// changing either means changing those strings too.
const QString Mac = QStringLiteral("02:57:50:00:00:01");
const QString Address = QStringLiteral("127.0.0.51");

QString stepName(Step step)
{
    // Needs Step registered with the meta-object system; a value with no key gives a null name,
    // which becomes an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<Step>().valueToKey(int(step)));
}

} // namespace

// The wake-up monitor's steps on the fake clock, with a school that answers when the test
// says so: no real time passes.
class tst_WakeUpMonitor : public QObject
{
    Q_OBJECT

    struct Run {
        // Members are built in declaration order, so boxes and clock must come before shell, and
        // everything monitor takes must come before it; reordering would hand the monitor members
        // that are not yet constructed.
        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell{boxes, clock};
        FakeRequests school;
        quint16 PHPpoort = 8080;
        QString altPath;
        WakeUpMonitor monitor{shell, school, PHPpoort, altPath};
        // Step names rather than enum values, so a failed QCOMPARE prints readable lists.
        QStringList steps;
        // Holds the last busyChanged value per row; anyBusy reads it to tell whether a request is
        // still running.
        QMap<WakeUpMonitor::Row, bool> busy;
        QMap<WakeUpMonitor::Row, bool> markers;
        // Counts closed signals; the cancel test checks that a second cancel leaves it at 1.
        int closed = 0;
        QList<WakeUpOutcome> outcomes;

        Run()
        {
            // Frozen, so time moves only through clock.advance in pass, and every timer deadline
            // can be hit exactly.
            clock.freeze();
            QObject::connect(&monitor, &WakeUpMonitor::stepChanged,
                             [this](Step step) { steps << stepName(step); });
            QObject::connect(&monitor, &WakeUpMonitor::busyChanged,
                             [this](WakeUpMonitor::Row row, bool on) { busy[row] = on; });
            QObject::connect(&monitor, &WakeUpMonitor::markerChanged,
                             [this](WakeUpMonitor::Row row, bool done) { markers[row] = done; });
            QObject::connect(&monitor, &WakeUpMonitor::closed, [this] { ++closed; });
            QObject::connect(&monitor, &WakeUpMonitor::finished,
                             [this](const WakeUpOutcome& outcome) { outcomes << outcome; });
        }

        /// Moves the clock on in steps of 100 ms and lets the timers that fall due fire.
        /// With answerEmpty, every new request gets an empty answer at once.
        void pass(qint64 ms, bool answerEmpty = false)
        {
            // An optional holding an empty string means answer every new request with an empty
            // text; nullopt means leave new requests unanswered.
            pass(ms, answerEmpty ? std::optional<QString>(QString()) : std::nullopt);
        }
        /// As above; with an answer, every new request gets it at once.
        void pass(qint64 ms, const std::optional<QString>& answer)
        {
            // Moves in whole 100 ms steps and rounds up, e.g. pass(150) advances twice, 200 ms in
            // all; pass(0) does nothing.
            for (qint64 moved = 0; moved < ms; moved += 100) {
                // The count is taken before the step, so only a request started during this step
                // gets the answer; a request already open is left hanging, which the
                // hanging-request cases rely on.
                const qsizetype asked = school.requests.size();
                clock.advance(100);
                QCoreApplication::processEvents();
                // Flushes objects queued with deleteLater, which processEvents alone leaves
                // pending, so a dropped request is really gone before the next step.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                // Answers only when this step added at least one request.
                if (answer && school.requests.size() > asked)
                    school.answer(*answer);
            }
        }
        /// Runs the actions of a table row: "activate", "answer TEXT", "tick" (10 s).
        void act(const QStringList& actions)
        {
            // A bare "answer" gives section an empty field, so it sends an empty answer; the
            // QVERIFY fails the test when school.answer reports false, though it returns only from
            // act.
            for (const QString& action : actions) {
                if (action == QLatin1String("activate"))
                    monitor.activate();
                else if (action == QLatin1String("tick"))
                    pass(10000);
                else
                    QVERIFY(school.answer(action.section(QLatin1Char(' '), 1)));
            }
        }
        // True while any row's most recent busyChanged signal was on.
        bool anyBusy() const { return busy.values().contains(true); }
        /// The log from the oldest line on.
        QStringList lines() const
        {
            // The monitor keeps its log newest first with CRLF between lines; reversing gives the
            // order the expected tables use.
            QStringList lines = monitor.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            std::reverse(lines.begin(), lines.end());
            return lines;
        }
    };

private slots:
    // A workstation that is on passes all steps during the activation and is finished one
    // second later; a woken one is asked every ten seconds, and finished ten seconds after
    // its port answered.
    void normalPath_data()
    {
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("scripts");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("finishAfterMs");
        // Expected request paths, as the fake school records them through scripts().
        const QString ipTest = QStringLiteral("wppciptest.php?mac=02:57:50:00:00:01&name=lokaal01");
        const QString portTest = QStringLiteral("wppcporttest.php?ip=127.0.0.51");
        // Powered on: activation asks for the address, the address answer leads to the port
        // request, and "ok" reaches PortAnswers; closing follows 1000 ms later.
        QTest::newRow("on, answers at once")
            << false << QStringList{"activate", "answer 127.0.0.51", "answer ok"}
            << QStringList{ipTest, portTest}
            << QStringList{"Prepared", "CheckingIP", "CheckingPort", "PortAnswers", "Closed"}
            << QStringList{"00:00: Het werkstation is aangemeld op het netwerk...",
                           "00:00: Het werkstation is bereikbaar..."}
            << 1000;
        // Woken: "ok" to the wake script leads to WaitingForIP, each tick asks again, and the
        // empty first answer sends it back to waiting. The address starts a port request, and
        // "nee" parks it in IPKnown until the next tick asks again. The log times 00:10, 00:20 and
        // 00:30 follow the three ticks.
        QTest::newRow("woken")
            << true << QStringList{"activate",          "answer ok",  "tick", "answer",   "tick",
                                   "answer 127.0.0.51", "answer nee", "tick", "answer ok"}
            << QStringList{"wppcwakeup.php?mac=02:57:50:00:00:01", ipTest, ipTest, portTest,
                           portTest}
            << QStringList{"Prepared",
                           "SendingWakeSignal",
                           "WaitingForIP",
                           "RequestingIP",
                           "WaitingForIP",
                           "RequestingIP",
                           "RequestingPortAfterIP",
                           "IPKnown",
                           "RequestingPort",
                           "PortAnswers",
                           "Closed"}
            << QStringList{"00:00: Het opstartsignaal is verzonden...",
                           "00:10: Bezig met aanmelden... lokaal01 heeft nog geen adres gemeld",
                           "00:20: Het werkstation is aangemeld op het netwerk...",
                           "00:20: Bezig met controleren... poort 3389 van lokaal01 nog dicht",
                           "00:30: Het werkstation is bereikbaar..."}
            << 10000;
    }
    void normalPath()
    {
        QFETCH(bool, poweredOff);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, scripts);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, lines);
        QFETCH(int, finishAfterMs);
        // A fresh Run per data row, so no signal record or clock time leaks between rows.
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal01"), poweredOff);
        QCOMPARE(run.monitor.caption(), QStringLiteral("lokaal01 overnemen"));
        run.act(actions);
        QCOMPARE(run.school.scripts(), scripts);
        QCOMPARE(run.monitor.step(), Step::PortAnswers);
        QVERIFY(!run.anyBusy());
        // Three rows, all marked done.
        QCOMPARE(run.markers.values(), QList<bool>({true, true, true}));
        // For the powered-on row this passes 0 ms, so it only checks that nothing closes before
        // the pause.
        run.pass(finishAfterMs - 1000);
        QCOMPARE(run.closed, 0);
        run.pass(1000);
        QCOMPARE(run.closed, 1);
        // The outcome follows the close by one 100 ms step.
        QCOMPARE(run.outcomes.size(), 0); // after the close pause
        run.pass(100);
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.outcomes.first().end, End::Finished);
        QCOMPARE(run.outcomes.first().clientIP, Address);
        // Wait limit in seconds: 600 after a wake signal, 180 otherwise.
        QCOMPARE(run.outcomes.first().maxWaitTime, qint16(poweredOff ? 600 : 180));
        QCOMPARE(run.outcomes.first().cause, QString());
        QCOMPARE(run.steps, steps);
        QCOMPARE(run.lines(), lines);
        QCOMPARE(run.school.aborts, 0);
    }

    // "Annuleren" in every step: the wait closes at once, its running request is dropped,
    // and an answer that still comes changes nothing.
    void cancelInEveryStep_data()
    {
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<Step>("step");
        const QString ip = QStringLiteral("answer 127.0.0.51");
        // Each row stops in the named step; powered-off rows go through the wake script first.
        QTest::newRow("prepared") << false << QStringList{} << Step::Prepared;
        QTest::newRow("wake signal") << true << QStringList{"activate"} << Step::SendingWakeSignal;
        QTest::newRow("first address") << false << QStringList{"activate"} << Step::CheckingIP;
        QTest::newRow("first port") << false << QStringList{"activate", ip} << Step::CheckingPort;
        QTest::newRow("waiting for an address")
            << true << QStringList{"activate", "answer ok"} << Step::WaitingForIP;
        QTest::newRow("address request")
            << true << QStringList{"activate", "answer ok", "tick"} << Step::RequestingIP;
        QTest::newRow("port after the address")
            << true << QStringList{"activate", "answer ok", "tick", ip}
            << Step::RequestingPortAfterIP;
        QTest::newRow("address known")
            << false << QStringList{"activate", ip, "answer nee"} << Step::IPKnown;
        QTest::newRow("port request")
            << false << QStringList{"activate", ip, "answer nee", "tick"} << Step::RequestingPort;
        QTest::newRow("port answers")
            << false << QStringList{"activate", ip, "answer ok"} << Step::PortAnswers;
    }
    void cancelInEveryStep()
    {
        QFETCH(bool, poweredOff);
        QFETCH(QStringList, actions);
        QFETCH(Step, step);
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal01"), poweredOff);
        run.act(actions);
        QCOMPARE(run.monitor.step(), step);
        // Taken before cancel: only a step with a running request should abort one.
        const bool requestRuns = run.anyBusy();
        const QString log = run.monitor.log();
        const qsizetype asked = run.school.requests.size();

        run.monitor.cancel();
        QCOMPARE(run.closed, 1);
        QCOMPARE(run.monitor.step(), Step::Closed);
        QCOMPARE(run.school.aborts, requestRuns ? 1 : 0);
        QVERIFY(!run.anyBusy());
        run.monitor.cancel(); // a second click does nothing
        QCOMPARE(run.closed, 1);

        // A late answer, within the close pause and after it.
        if (asked > 0) {
            run.school.answer(QStringLiteral("ok"));
            run.school.answer(Address);
        }
        run.pass(100);
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.outcomes.first().end, End::Cancelled);
        // No request is left open to answer.
        if (asked > 0)
            QVERIFY(!run.school.answer(QStringLiteral("ok")));
        // 30 s covers several 10 s intervals, proving that no timer restarts after the cancel.
        run.pass(30000);
        QCOMPARE(run.monitor.step(), Step::Closed);
        QCOMPARE(run.monitor.log(), log);
        QCOMPARE(run.school.requests.size(), asked);
        QCOMPARE(run.closed, 1);
        QCOMPARE(run.outcomes.size(), 1);
        QVERIFY(!run.anyBusy());
    }

    // A new wait started within the close pause of the previous one gets only its own
    // outcome.
    void restartAtOnceAfterClose()
    {
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal01"), false);
        // The first wait is cancelled while its address request runs.
        run.act({"activate"});
        run.monitor.cancel();
        QCOMPARE(run.closed, 1);

        // The new prepare comes within the close pause of the cancelled wait.
        run.monitor.prepare(QStringLiteral("02:57:50:00:00:02"), QStringLiteral("lokaal02"), false);
        run.monitor.activate();
        // Passes the point where the old outcome would have arrived; none may appear.
        run.pass(500);
        QCOMPARE(run.outcomes.size(), 0);
        QVERIFY(!run.school.answer(0, Address)); // the old request died with its wait
        QCOMPARE(run.monitor.step(), Step::CheckingIP);
        run.act({"answer 127.0.0.52", "answer ok"});
        // One second after PortAnswers the new wait closes, its second close in all.
        run.pass(1000);
        QCOMPARE(run.closed, 2);
        run.pass(100);
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.outcomes.first().end, End::Finished);
        QCOMPARE(run.outcomes.first().clientIP, QStringLiteral("127.0.0.52"));
    }

    // The wait limit: the first LogTimer tick past it ends the wait, also while a request
    // hangs.
    void timeout_data()
    {
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<bool>("requestHangs");
        QTest::addColumn<int>("limit");
        QTest::newRow("on") << false << false << 180;
        QTest::newRow("on, request hangs") << false << true << 180;
        QTest::newRow("woken") << true << false << 600;
    }
    void timeout()
    {
        QFETCH(bool, poweredOff);
        QFETCH(bool, requestHangs);
        QFETCH(int, limit);
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal03"), poweredOff);
        // Powered on: an empty address answer leaves it waiting; woken: the wake script answers
        // "ok".
        run.act({"activate", poweredOff ? "answer ok" : "answer"});
        // In the hanging case the request sent at the first tick is never answered, so no further
        // request joins it.
        run.pass(qint64(limit) * 1000, !requestHangs);
        QCOMPARE(run.closed, 0);
        // The elapsed text shows exactly the limit; closing needs the next LogTimer tick.
        QCOMPARE(run.monitor.elapsedText(), ElapsedText(limit));
        run.pass(1000, !requestHangs);
        QCOMPARE(run.closed, 1);
        QCOMPARE(run.school.aborts, requestHangs ? 1 : 0);
        QVERIFY(!run.anyBusy());
        run.pass(100);
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.outcomes.first().end, End::Timeout);
        QCOMPARE(int(run.outcomes.first().maxWaitTime), limit);
        // Counted requests, e.g. limit 180 without hanging: the first request plus 18 ticks makes
        // 19, and woken with 600: 61.
        QCOMPARE(run.monitor.elapsedText(), ElapsedText(limit + 1));
        // Asked every ten seconds; a hanging request is never joined by a second one.
        QCOMPARE(run.school.requests.size(), requestHangs ? 2 : 1 + limit / 10);
    }

    // A WakeTimer step that falls due during a request is skipped; the next step is a whole
    // interval after the answer.
    void tickDuringRequestIsSkipped()
    {
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal02"), true);
        // The third action sends a second address request at 10 s and leaves it open.
        run.act({"activate", "answer ok", "tick"});
        QCOMPARE(run.school.requests.size(), 2);
        run.pass(25000);
        QCOMPARE(run.school.requests.size(), 2);
        // Progress stays at the maximum while a request runs.
        QCOMPARE(run.monitor.progress(), WakeUpMonitor::ProgressMaximum);
        run.act({"answer"});
        QCOMPARE(run.monitor.progress(), 0);
        // 9 s after the answer there is no new request; the next comes one full 10 s interval
        // after the answer.
        run.pass(9000);
        QCOMPARE(run.school.requests.size(), 2);
        run.pass(1000);
        QCOMPARE(run.school.requests.size(), 3);
    }

    // The wake script must answer exactly "ok"; a request that failed counts as an empty
    // answer, which is a failure for the wake script only.
    void wakeSignalFails_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("cause");
        // The error column is passed as an int and rebuilt into a WebError; None with an empty
        // answer is a plain empty reply.
        QTest::newRow("capitals") << "OK" << int(WebError::None)
                                  << "Het script wppcwakeup.php antwoordde \"OK\" in plaats van "
                                     "\"ok\".";
        QTest::newRow("empty") << "" << int(WebError::None)
                               << "Het script wppcwakeup.php antwoordde leeg in plaats van \"ok\".";
        QTest::newRow("request failed")
            << "" << int(WebError::Timeout)
            << "Het script wppcwakeup.php gaf geen antwoord: De aanvraag duurde te lang "
               "(time-out).";
    }
    void wakeSignalFails()
    {
        QFETCH(QString, answer);
        QFETCH(int, error);
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal02"), true);
        run.monitor.activate();
        QVERIFY(run.school.answer(
            answer, WebError{error, QStringLiteral("De aanvraag duurde te lang (time-out).")}));
        // A bad wake answer closes the wait at once, without waiting for the limit.
        QCOMPARE(run.closed, 1);
        QVERIFY(!run.anyBusy());
        QCOMPARE(run.school.aborts, 0);
        // 700 s passes the 600 s limit, proving that nothing is asked after the failure and
        // nothing is logged.
        run.pass(700000);
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.outcomes.first().end, End::Error);
        QCOMPARE(run.outcomes.first().errorMessage,
                 QStringLiteral("Er is een fout opgetreden bij het ontwaken van het "
                                "werkstation.\r\n\r\nMeld dit aan uw ict-er."));
        QTEST(run.outcomes.first().cause, "cause");
        QCOMPARE(run.school.requests.size(), 1);
        QCOMPARE(run.monitor.log(), QString());
    }

    void failedAddressRequestIsNoAnswer()
    {
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal01"), false);
        run.monitor.activate();
        // A failed request with an empty answer: the address step treats it as no address and
        // keeps waiting.
        QVERIFY(run.school.answer(
            QString(), WebError{WebError::CannotConnect, QStringLiteral("Verbinding geweigerd.")}));
        QCOMPARE(run.monitor.step(), Step::WaitingForIP);
        // The error text appears in the log line without its final period.
        QCOMPARE(run.lines(),
                 QStringList{"00:00: Bezig met aanmelden... het script "
                             "wppciptest.php gaf geen antwoord: Verbinding geweigerd"});
    }

    // A wait that runs out of time says what it saw last, in its log and in the cause line
    // of its outcome: the address that never came, the port that stayed closed, the script
    // that failed or did not answer.
    void timeoutNamesWhatTheWaitSaw_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("answer"); // every later request's answer; "-": none comes
        QTest::addColumn<QString>("newest"); // the log's newest line
        QTest::addColumn<QString>("cause");
        const QString ip = QStringLiteral("answer 127.0.0.51");
        // Nineteen answers within 180 s: the first at activation plus one for each of 18 ticks.
        QTest::newRow("no address")
            << QStringList{"activate", "answer"} << ""
            << "03:00: Bezig met aanmelden... lokaal04 heeft nog geen adres gemeld"
            << "lokaal04 heeft geen adres gemeld: het script wppciptest.php antwoordde 19 keer "
               "zonder adres.";
        QTest::newRow("port stays closed")
            << QStringList{"activate", ip, "answer closed"} << "closed"
            << "03:00: Bezig met controleren... poort 3389 van lokaal04 nog dicht"
            << "Poort 3389 van lokaal04 (127.0.0.51) bleef dicht: het script wppcporttest.php "
               "antwoordde 19 keer \"closed\".";
        QTest::newRow("port answers differ")
            << QStringList{"activate", ip, "answer closed"} << ""
            << "03:00: Bezig met controleren... poort 3389 van lokaal04 nog dicht"
            << "Poort 3389 van lokaal04 (127.0.0.51) bleef dicht: het script wppcporttest.php "
               "antwoordde 19 keer niet \"ok\", het laatst leeg.";
        // No later answer comes, so the newest line stays the one from the activation.
        QTest::newRow("port request hangs")
            << QStringList{"activate", ip, "answer closed"} << "-"
            << "00:00: Bezig met controleren... poort 3389 van lokaal04 nog dicht"
            << "Het script wppcporttest.php gaf geen antwoord voordat de wachttijd om was.";
    }
    void timeoutNamesWhatTheWaitSaw()
    {
        QFETCH(QStringList, actions);
        QFETCH(QString, answer);
        Run run;
        run.monitor.prepare(Mac, QStringLiteral("lokaal04"), false);
        run.act(actions);
        // "-" means no later request is answered; any other text answers every new request.
        const auto each = answer == QLatin1String("-") ? std::nullopt : std::optional(answer);
        // 181 s passes the 180 s limit of a powered-on workstation by one LogTimer tick.
        run.pass(181000, each);
        run.pass(100);
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.outcomes.first().end, End::Timeout);
        QTEST(run.lines().last(), "newest");
        QTEST(run.outcomes.first().cause, "cause");
    }
};

// Builds a QCoreApplication without a GUI, which processEvents in pass needs.
QTEST_GUILESS_MAIN(tst_WakeUpMonitor)
#include "tst_wakeupmonitor.moc"
