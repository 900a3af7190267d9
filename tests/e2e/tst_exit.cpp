// Ending the program while "Verbinden" waits for a slow school server: through the real
// exit (the application's own event loop, left through QCoreApplication::exit), the
// connect stops with its request, and nothing of it goes on.

#include "programrun.h"
#include "school/schoolchannel.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class tst_Exit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_school = std::make_unique<SchoolSim>();
        QVERIFY2(m_school->isReady(), "the test school did not start");
    }
    void cleanupTestCase() { m_school.reset(); }

    void endingDuringARequestEndsAtOnce_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("script"); // the request that is still waiting
        QTest::newRow("Sluiten during the list") << "Sluiten"
                                                 << "list";
        QTest::newRow("Esc during the list") << "Esc"
                                             << "list";
        QTest::newRow("close box during the list") << "close box"
                                                   << "list";
        QTest::newRow("Sluiten during the check") << "Sluiten"
                                                  << "test";
    }
    void endingDuringARequestEndsAtOnce()
    {
        QFETCH(QString, road);
        QFETCH(QString, script);
        m_school->setSwitch(script + QStringLiteral("-delay"), "20");
        const auto clear = qScopeGuard([&] { m_school->clearSwitch(script + "-delay"); });

        // The real road out: the application's own loop, left through exit().
        auto run = std::make_unique<ProgramRun>();
        QVERIFY(run->started);
        run->program.endProgram = [] { QCoreApplication::exit(0); };
        run->saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        Werkplekpoort* program = &run->program;
        FakeMessageBoxes& boxes = run->boxes;
        program->main.cboProfiles->setEditText("School");

        qsizetype boxesAtEnd = -1;
        bool connectReturned = false;
        QElapsedTimer sinceEnd;
        // Waits until the slow script's request is in flight, then ends the program.
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, [&] {
            const QString document = program->channel->Inet1.Document();
            if (!program->channel->Inet1.StillExecuting() ||
                !document.contains(script == "list" ? "wppclist.php" : "test.php"))
                return;
            watch.stop();
            boxesAtEnd = boxes.boxes.size();
            sinceEnd.start();
            frmConnectPCList& main = program->main;
            if (road == "Sluiten")
                QTest::mouseClick(main.cmdSluiten, Qt::LeftButton);
            else if (road == "Esc")
                QTest::keyClick(&main, Qt::Key_Escape);
            else
                main.close();
        });
        QTimer::singleShot(0, [&] {
            watch.start();
            QTest::mouseClick(program->main.cmdVerbindingMaken, Qt::LeftButton);
            connectReturned = true;
        });
        QTimer::singleShot(60000, [] { QCoreApplication::exit(1); }); // a hang fails below
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(connectReturned);
        QVERIFY2(sinceEnd.elapsed() < 5000, "the program did not end at once");
        QCOMPARE(boxes.boxes.size(), boxesAtEnd); // nothing shown after the end
        QVERIFY(!program->main.isVisible());
        QVERIFY(!program->list->isVisible());
        QCOMPARE(ReadIniValue(program->paths.SettingsFile, "General", "LastServer"), QString());
        QVERIFY(!program->channel->Inet1.StillExecuting());

        // The program's objects go, as at the end of main(); the school's late answer then
        // finds nobody waiting for it.
        run.reset();
        QTest::qWait(200);
    }

private:
    std::unique_ptr<SchoolSim> m_school;
};

QTEST_MAIN(tst_Exit)
#include "tst_exit.moc"
