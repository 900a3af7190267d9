#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "platform/tcptable.h"
#include "school/pclist.h"
#include "settings/ini.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/remotedesktoplaunching.h"
#include "takeover/takeover.h"
#include "takeover/wakeupmonitor.h"
#include "takeover/workstationwait.h"
#include "tunnel/desktopforwardcheck.h"
#include "tunnel/forwardopening.h"
#include "tunnel/localports.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaEnum>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Step = TakeOver::Step;
using End = WakeUpOutcome::End;

namespace
{

class EmptyTcpTable : public TcpTable
{
public:
    QList<TcpRow> read() const override { return {}; }
};

/// Keeps the outcome handler; the test ends each wait, also after a cancel.
class FakeWait : public WorkstationWait
{
public:
    bool Start(const QString& mac, const QString& name, bool poweredOff) override
    {
        starts << QStringList{mac, name,
                              poweredOff ? QStringLiteral("uit") : QStringLiteral("aan")};
        return canStart;
    }
    void cancel() override { ++cancels; }
    void onEnded(const QObject*, Ended handler) override { ended = std::move(handler); }
    void end(End how, const QString& ip = QString(), const QString& error = QString(),
             const QString& cause = QString())
    {
        ended({how, ip, 300, error, cause});
    }
    QList<QStringList> starts;
    int cancels = 0;
    bool canStart = true;
    Ended ended;
};

class FakeOpener : public ForwardOpening
{
public:
    void openWeb() override { calls << QStringLiteral("web"); }
    void openDesktop(const QString& ip) override { calls << QStringLiteral("desktop ") + ip; }
    void cancel() override { calls << QStringLiteral("cancel"); }
    QStringList calls;
};

class FakeCheck : public DesktopForwardCheck
{
public:
    QString CheckDesktopTunnel() override { return verdict; }
    QString verdict;
};

class FakeLauncher : public RemoteDesktopLaunching
{
public:
    void LaunchRemoteDesktop(const QString& server, const QString& workstation, quint16 PCpoort,
                             const QString& stored) override
    {
        launches << QStringList{server, workstation, QString::number(PCpoort), stored};
    }
    void cancel() override { ++cancels; }
    QList<QStringList> launches;
    int cancels = 0;
};

/// The take-over with its parts: the real list window, and fakes for the wait, the forward,
/// its check and the launcher. PC-A is awake, PC-B switched off but wakeable, PC-C off.
struct Road {
    Road()
    {
        clock.freeze();
        ports.PCpoort = 40000;
        ports.PHPpoort = 40001;
        current.CurrentServer = QStringLiteral("school.example");
        current.CurrentPort = 2222;
        current.CurrentPassword = QStringLiteral("geheim");
        current.TiniPath = data.filePath(QStringLiteral("School.ini"));
        WriteIniValue(paths.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
                      QStringLiteral("1024x768"));
        pcs.PCList = {{QStringLiteral("m1"), QStringLiteral("pc-a"), QStringLiteral("geen"), 2},
                      {QStringLiteral("m2"), QStringLiteral("pc-b"), QStringLiteral("geen"), 1},
                      {QStringLiteral("m3"), QStringLiteral("pc-c"), QStringLiteral("geen"), 0}};
        list.cboPCSelect->addItems({QStringLiteral("pc-a (vrij)"), QStringLiteral("pc-b (uit)"),
                                    QStringLiteral("pc-c (uit)"), QStringLiteral("pc-x (vrij)")});
        QObject::connect(&takeOver, &TakeOver::finished, &takeOver, [this] { ++finished; });
    }
    void start(const QString& name = QStringLiteral("pc-a"))
    {
        list.cboPCSelect->setCurrentIndex(list.cboPCSelect->findText(name, Qt::MatchStartsWith));
        takeOver.start();
    }
    /// Runs the take-over of pc-a up to step, each earlier step answered as it should be.
    bool runTo(Step step)
    {
        start();
        if (step == Step::WakingUp)
            return takeOver.step() == step;
        wait.end(End::Finished, QStringLiteral("10.0.0.5"));
        if (step == Step::OpeningForward)
            return takeOver.step() == step;
        emit opener.finished();
        return takeOver.step() == step;
    }
    QStringList shown() const
    {
        QStringList texts;
        for (const Box& box : boxes.boxes)
            texts << box.text;
        return texts;
    }

    QTemporaryDir data;
    FakeMessageBoxes boxes;
    FakeClock clock;
    Shell shell{boxes, clock};
    SettingsPaths paths{data.filePath(QStringLiteral("MyPlaces")),
                        data.filePath(QStringLiteral("settings.ini"))};
    EmptyTcpTable table;
    PortState ports{shell, table};
    ConnectValues current;
    Tunnels tunnels{current, data.filePath(QStringLiteral("known_hosts"))};
    PcsContext pcs;
    frmConnectRDP list;
    FakeWait wait;
    FakeOpener opener;
    FakeCheck check;
    FakeLauncher launcher;
    TakeOver takeOver{
        {shell, list, ports, tunnels, opener, check, pcs, paths, current, wait, launcher}};
    int finished = 0;
};

QString stepName(Step step)
{
    return QString::fromLatin1(QMetaEnum::fromType<Step>().valueToKey(int(step)));
}

} // namespace

// The take-over's steps with a wait, a forward, a check and a launcher that answer when the
// test says so.
class tst_TakeOverRoad : public QObject
{
    Q_OBJECT
private slots:
    // An awake workstation is waited for; one that can be woken is woken first.
    void goodPathLaunchesTheClient_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("waited");
        QTest::addColumn<QString>("busy");
        QTest::newRow("awake") << "pc-a" << QStringList{"m1", "pc-a", "aan"}
                               << "Ogenblik geduld, bezig met overnemen...";
        QTest::newRow("woken") << "pc-b" << QStringList{"m2", "pc-b", "uit"}
                               << "Opstarten, dit kan enkele minuten duren...";
    }
    void goodPathLaunchesTheClient()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, waited);
        QFETCH(QString, busy);
        Road r;
        r.start(name);
        QCOMPARE(r.takeOver.step(), Step::WakingUp);
        QCOMPARE(r.wait.starts, QList<QStringList>{waited});
        QCOMPARE(r.list.lblWait->text(), busy);
        QVERIFY(!r.list.fraBezig->isHidden());
        QVERIFY(!r.list.cmdVerbinden->isEnabled());
        QCOMPARE(ReadIniValue(r.current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC")),
                 name);

        r.wait.end(End::Finished, QStringLiteral("10.0.0.5"));
        QCOMPARE(r.takeOver.step(), Step::OpeningForward);
        QCOMPARE(r.opener.calls, QStringList{QStringLiteral("desktop 10.0.0.5")});
        emit r.opener.finished();
        QCOMPARE(r.takeOver.step(), Step::Launching);
        const QStringList launch{QStringLiteral("school.example"), name, QStringLiteral("40000"),
                                 QStringLiteral("1024x768")};
        QCOMPARE(r.launcher.launches, QList<QStringList>{launch});
        QCOMPARE(r.finished, 0);

        emit r.launcher.finished();
        QCOMPARE(r.finished, 1);
        QCOMPARE(r.takeOver.step(), Step::Idle);
        QVERIFY(r.list.fraBezig->isHidden());
        QVERIFY(r.list.cmdVerbinden->isEnabled());
        QVERIFY(r.boxes.boxes.isEmpty());
        QVERIFY(!r.shell.report().isOpen());
        QVERIFY(r.shell.report().text().contains(QStringLiteral("Einde")));
        QVERIFY(!r.shell.report().text().contains(QStringLiteral("geheim")));
    }

    // A cancel in any step ends the take-over without finished(), and whatever answers after
    // it (the wait, the forward, the launcher) changes nothing.
    void cancelInEachStepIgnoresLateAnswers_data()
    {
        QTest::addColumn<Step>("step");
        for (Step step : {Step::WakingUp, Step::OpeningForward, Step::Launching})
            QTest::newRow(qPrintable(stepName(step))) << step;
    }
    void cancelInEachStepIgnoresLateAnswers()
    {
        QFETCH(Step, step);
        Road r;
        QVERIFY2(r.runTo(step), qPrintable(stepName(r.takeOver.step())));
        const qsizetype opened = r.opener.calls.size();
        const qsizetype launched = r.launcher.launches.size();
        QSignalSpy steps(&r.takeOver, &TakeOver::stepChanged);
        r.takeOver.cancel();
        QCOMPARE(r.takeOver.step(), Step::Idle);
        QVERIFY(!r.shell.report().isOpen());
        QCOMPARE(r.wait.cancels, 1);
        QCOMPARE(r.opener.calls.last(), QStringLiteral("cancel"));
        QCOMPARE(r.launcher.cancels, 1);

        r.wait.end(End::Finished, QStringLiteral("10.0.0.6"));
        r.wait.end(End::Cancelled);
        emit r.opener.noFreePort();
        emit r.opener.finished();
        emit r.launcher.finished();
        QCOMPARE(r.finished, 0);
        QCOMPARE(steps.size(), 1); // to Idle, once
        QCOMPARE(r.takeOver.step(), Step::Idle);
        QCOMPARE(r.opener.calls.size(), opened + 1);
        QCOMPARE(r.launcher.launches.size(), launched);
        QVERIFY(r.boxes.boxes.isEmpty());
    }

    // A take-over started at once after a cancel hears only its own answers.
    void restartAtOnceAfterCancel_data()
    {
        QTest::addColumn<Step>("step");
        for (Step step : {Step::OpeningForward, Step::Launching})
            QTest::newRow(qPrintable(stepName(step))) << step;
    }
    void restartAtOnceAfterCancel()
    {
        QFETCH(Step, step);
        Road r;
        QVERIFY(r.runTo(step));
        r.takeOver.cancel();
        r.start(QStringLiteral("pc-b"));
        QCOMPARE(r.takeOver.step(), Step::WakingUp);
        emit r.opener.finished();   // the old forward
        emit r.launcher.finished(); // the old launch
        QCOMPARE(r.takeOver.step(), Step::WakingUp);
        QCOMPARE(r.finished, 0);

        r.wait.end(End::Finished, QStringLiteral("10.0.0.7"));
        QCOMPARE(r.opener.calls.last(), QStringLiteral("desktop 10.0.0.7"));
        emit r.opener.finished();
        QCOMPARE(r.launcher.launches.last().at(1), QStringLiteral("pc-b"));
        emit r.launcher.finished();
        QCOMPARE(r.finished, 1);
        QVERIFY(r.boxes.boxes.isEmpty());
    }

    // The ways a take-over ends early, each with the text the user is told.
    void failuresEndWithTheirText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("PCpoort");
        QTest::addColumn<int>("waitEnd"); // -1: the wait does not end
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("noFreePort");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("finished");
        const QString off =
            QStringLiteral("Het werkstation staat uit en kan niet worden aangezet.");
        QTest::newRow("switched off") << "pc-c" << 40000 << -1 << "" << false << "" << off << 0;
        QTest::newRow("not in the list") << "pc-x" << 40000 << -1 << "" << false << "" << off << 0;
        QTest::newRow("no free port")
            << "pc-a" << 0 << -1 << "" << false << "" << NoFreePortMessage() << 0;
        QTest::newRow("wait timeout")
            << "pc-a" << 40000 << int(End::Timeout) << "" << false << ""
            << "Het overnemen van het werkstation is automatisch gestopt na 5 minuten." << 1;
        QTest::newRow("wait cancelled")
            << "pc-a" << 40000 << int(End::Cancelled) << "" << false << ""
            << "Het overnemen is geannuleerd." << 1;
        QTest::newRow("wait error") << "pc-a" << 40000 << int(End::Error) << "" << false << ""
                                    << "De school antwoordt niet." << 1;
        QTest::newRow("no address") << "pc-a" << 40000 << int(End::Finished) << "" << false << ""
                                    << "Geen antwoord ontvangen van het werkstation." << 1;
        QTest::newRow("no free port for the forward")
            << "pc-a" << 40000 << int(End::Finished) << "10.0.0.5" << true << ""
            << NoFreePortMessage() << 1;
    }
    void failuresEndWithTheirText()
    {
        QFETCH(QString, name);
        QFETCH(int, PCpoort);
        QFETCH(int, waitEnd);
        QFETCH(QString, address);
        QFETCH(bool, noFreePort);
        QFETCH(QString, verdict);
        QFETCH(QString, text);
        QFETCH(int, finished);
        Road r;
        r.ports.PCpoort = quint16(PCpoort);
        r.check.verdict = verdict;
        r.start(name);
        if (waitEnd >= 0) {
            QCOMPARE(r.takeOver.step(), Step::WakingUp);
            r.wait.end(End(waitEnd), address, text);
        }
        if (r.takeOver.step() == Step::OpeningForward) {
            if (noFreePort)
                emit r.opener.noFreePort();
            else
                emit r.opener.finished();
        }
        QCOMPARE(r.shown(), QStringList{text});
        QCOMPARE(r.finished, finished);
        QVERIFY(!r.takeOver.isRunning());
        QVERIFY(r.launcher.launches.isEmpty());
        QVERIFY(!r.shell.report().isOpen());
        QVERIFY(r.list.fraBezig->isHidden());
        QVERIFY(r.list.cmdVerbinden->isEnabled());
    }

    // A failure that has a cause tells it in a line of its own before the text, in the box
    // and in the report.
    void causeLineBeforeTheText_data()
    {
        QTest::addColumn<int>("waitEnd");
        QTest::addColumn<QString>("cause"); // the wait's; "" for the forward's
        QTest::addColumn<QString>("text");
        const QString closed = QStringLiteral("Poort 3389 van pc-a (10.0.0.5) bleef dicht: het "
                                              "script wppcporttest.php antwoordde 19 keer "
                                              "\"closed\".");
        QTest::newRow("wait timeout")
            << int(End::Timeout) << closed
            << "Het overnemen van het werkstation is automatisch gestopt na 5 minuten.";
        QTest::newRow("wake script failed")
            << int(End::Error)
            << "Het script wppcwakeup.php antwoordde \"OK\" in plaats van \"ok\"."
            << "Er is een fout opgetreden bij het ontwaken van het werkstation.";
        QTest::newRow("desktop forward unusable")
            << int(End::Finished) << "" << MessageForVerdict(TunnelFailureText()).text;
    }
    void causeLineBeforeTheText()
    {
        QFETCH(int, waitEnd);
        QFETCH(QString, cause);
        QFETCH(QString, text);
        Road r;
        r.check.verdict = TunnelFailureText();
        r.start();
        r.wait.end(End(waitEnd), QStringLiteral("10.0.0.5"), text, cause);
        if (r.takeOver.step() == Step::OpeningForward) {
            emit r.opener.finished();
            cause = QStringLiteral("De doorverbinding naar poort 3389 van pc-a (10.0.0.5) kon niet "
                                   "worden geopend.");
        }
        QCOMPARE(r.shown(), QStringList{cause + QStringLiteral("\r\n\r\n") + text});
        QVERIFY(r.boxes.boxes.first().report.contains(QStringLiteral("Melding: ") + cause));
        QCOMPARE(r.finished, 1);
        QVERIFY(r.launcher.launches.isEmpty());
    }

    // A workstation without its MAC: the wait warns and does not start; the road ends.
    void waitThatCannotStartEndsTheRoad()
    {
        Road r;
        r.wait.canStart = false;
        r.start();
        QCOMPARE(r.wait.starts.size(), 1);
        QCOMPARE(r.finished, 1);
        QVERIFY(!r.takeOver.isRunning());
        QVERIFY(r.opener.calls.isEmpty());
        QVERIFY(r.list.cmdVerbinden->isEnabled());
    }
};

QTEST_MAIN(tst_TakeOverRoad)
#include "tst_takeoverroad.moc"
