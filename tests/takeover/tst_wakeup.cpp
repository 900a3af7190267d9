#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "school/schoolchannel.h"
#include "schoolsim.h"
#include "shell/shell.h"
#include "takeover/dlgwakeup.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
        quint16 PHPpoort;
        QString altPath;
        dlgWakeUp dialog{shell, channel, PHPpoort, altPath};

        explicit Run(int webPort) : PHPpoort(quint16(webPort)) {}

        void start(const QString& mac, const QString& name, bool poweredOff)
        {
            dialog.monitor.clientMAC = mac;
            dialog.monitor.clientName = name;
            dialog.monitor.PCPoweredOff = poweredOff;
            dialog.Start();
        }
        /// The log from the oldest line on, without the times.
        QStringList messages() const
        {
            QStringList lines =
                dialog.monitor.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            std::reverse(lines.begin(), lines.end());
            for (QString& line : lines)
                line = line.section(QStringLiteral(": "), 1);
            return lines;
        }
    };

    std::unique_ptr<SchoolSim> m_school;

    static QString mac(int n) { return QStringLiteral("02:57:50:00:00:0%1").arg(n); }

private slots:
    void initTestCase()
    {
        m_school = std::make_unique<SchoolSim>(QStringLiteral("geheim-123"), 2);
        QVERIFY2(m_school->isReady(), "the test school does not start");
    }
    void cleanupTestCase() { m_school.reset(); }
    void cleanup()
    {
        for (const char* name : {"wakeup-answer", "iptest-delay", "iptest-answer"})
            m_school->clearSwitch(QLatin1String(name));
    }

    void elapsedText_data()
    {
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
        run.start(mac(1), QStringLiteral("lokaal01"), false);
        QCOMPARE(run.dialog.monitor.CloseStatus, QStringLiteral("finished"));
        QCOMPARE(run.dialog.monitor.clientIP, QStringLiteral("127.0.0.51"));
        QCOMPARE(run.dialog.monitor.MaxWaitTime, qint16(180));
        QCOMPARE(run.dialog.windowTitle(), QStringLiteral("lokaal01 overnemen"));
        QCOMPARE(run.messages(), (QStringList{"Het werkstation is aangemeld op het netwerk...",
                                              "Het werkstation is bereikbaar..."}));
        QVERIFY(run.dialog.monitor.log().startsWith(
            QStringLiteral("00:00: Het werkstation is bereikbaar...\r\n")));
        QVERIFY(timer.elapsed() < 8000); // finished one second after activation, not ten
        QVERIFY(!run.dialog.isVisible());
        QCOMPARE(run.dialog.lblWakeSignal->text(), QStringLiteral("Initialiseren..."));
        QVERIFY(run.boxes.boxes.isEmpty());
    }

    void switchedOffWorkstationWakes()
    {
        Run run(m_school->webPort());
        run.start(mac(2), QStringLiteral("lokaal02"), true);
        QCOMPARE(run.dialog.monitor.CloseStatus, QStringLiteral("finished"));
        QCOMPARE(run.dialog.monitor.MaxWaitTime, qint16(600));
        QCOMPARE(run.dialog.monitor.clientIP, QStringLiteral("127.0.0.52"));
        // The boot takes 2 s; the first step after the wake signal comes 10 s later.
        QCOMPARE(run.messages(), (QStringList{"Het opstartsignaal is verzonden...",
                                              "Het werkstation is aangemeld op het netwerk...",
                                              "Het werkstation is bereikbaar..."}));
        QVERIFY(run.dialog.monitor.log().endsWith(
            QStringLiteral("00:00: Het opstartsignaal is verzonden...\r\n")));
        // Logged at the first step, 10 s on, with the time the window shows: its once-a-second
        // count may not have reached 10 s yet when both timers fall due together.
        const QString newest = run.dialog.monitor.log().section(QStringLiteral("\r\n"), 0, 0);
        QVERIFY2(newest.startsWith(QStringLiteral("00:09")) ||
                     newest.startsWith(QStringLiteral("00:1")),
                 qPrintable(newest));
        QCOMPARE(run.dialog.lblWakeSignal->text(),
                 QStringLiteral("Het opstartsignaal is verzonden..."));
    }

    void waitLimits_data()
    {
        QTest::addColumn<bool>("poweredOff");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("on: 3 minutes") << false << 180 << QStringList{"Bezig met aanmelden..."};
        QTest::newRow("woken: 10 minutes")
            << true << 600 << QStringList{"Het opstartsignaal is verzonden..."};
    }
    void waitLimits()
    {
        QFETCH(bool, poweredOff);
        QFETCH(int, limit);
        QFETCH(QStringList, messages);
        // LOKAAL03 never boots; the wake script is told to say "ok" without a packet.
        m_school->setSwitch(QStringLiteral("wakeup-answer"), "ok");
        Run run(m_school->webPort());
        // Just before the limit the monitor still waits; the first LogTimer tick past it
        // ends the wait.
        QTimer::singleShot(1500, &run.dialog, [&] {
            run.clock.advance(qint64(limit - 3) * 1000);
            QTimer::singleShot(1000, &run.dialog, [&] { QVERIFY(run.dialog.isVisible()); });
        });
        run.start(mac(3), QStringLiteral("lokaal03"), poweredOff);
        QCOMPARE(run.dialog.monitor.CloseStatus, QStringLiteral("timeout"));
        QCOMPARE(int(run.dialog.monitor.MaxWaitTime), limit);
        QVERIFY(run.dialog.lblTimeElapsed->text() >= ElapsedText(limit));
        QCOMPARE(run.messages(), messages);
    }

    void wakeScriptAnswersInCapitals()
    {
        m_school->setSwitch(QStringLiteral("wakeup-answer"), "OK");
        Run run(m_school->webPort());
        run.start(mac(2), QStringLiteral("lokaal02"), true);
        QCOMPARE(run.dialog.monitor.CloseStatus, QStringLiteral("error"));
        QCOMPARE(run.dialog.monitor.ErrorMessage,
                 QStringLiteral("Er is een fout opgetreden bij het ontwaken van het "
                                "werkstation.\r\n\r\nMeld dit aan uw ict-er."));
        QVERIFY(!run.dialog.monitor.WakeTimer.isActive());
        QVERIFY(!run.dialog.monitor.LogTimer.isActive());
    }

    void requestThatFailsCountsAsNoAnswer()
    {
        m_school->setSwitch(QStringLiteral("iptest-delay"), "3");
        Run run(m_school->webPort());
        run.channel.Inet1.RequestTimeout = 1;
        // The failed first request is logged as no address yet; the wait goes on to its
        // limit.
        QTimer::singleShot(2500, &run.dialog, [&] {
            QVERIFY(run.dialog.isVisible());
            run.clock.advance(181000);
        });
        run.start(mac(1), QStringLiteral("lokaal01"), false);
        QCOMPARE(run.dialog.monitor.CloseStatus, QStringLiteral("timeout"));
        QCOMPARE(run.messages().value(0), QStringLiteral("Bezig met aanmelden..."));
    }

    void cancelDuringRequest()
    {
        m_school->setSwitch(QStringLiteral("iptest-delay"), "4");
        Run run(m_school->webPort());
        bool hiddenAtOnce = false;
        QTimer::singleShot(1000, &run.dialog, [&] {
            QVERIFY(run.dialog.lblHasIPBusy->isVisible());
            run.dialog.CancelButton->click();
            hiddenAtOnce = !run.dialog.isVisible();
        });
        run.start(mac(1), QStringLiteral("lokaal01"), false);
        QVERIFY(hiddenAtOnce);
        QCOMPARE(run.dialog.monitor.CloseStatus, QStringLiteral("cancelled"));
        // The running step finished its own bookkeeping but asked nothing more.
        QVERIFY(!run.messages().contains(QStringLiteral("Het werkstation is bereikbaar...")));
    }

    void missingMac()
    {
        Run run(m_school->webPort());
        run.start(QString(), QStringLiteral("lokaal01"), false);
        QCOMPARE(run.dialog.monitor.CloseStatus, QString());
        QCOMPARE(run.boxes.boxes.size(), 1);
        QCOMPARE(run.boxes.boxes.first().text,
                 QStringLiteral("De juiste gegevens om het werkstation op te kunnen starten "
                                "ontbreken.\r\n\r\nMeld dit aan uw ict-er."));
        QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(run.boxes.boxes.first().icon, BoxIcon::Warning);
    }
};

QTEST_MAIN(tst_WakeUp)
#include "tst_wakeup.moc"
