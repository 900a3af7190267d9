/*
 * Drives the take-over's state machine through its steps with the real list window, list refresh,
 * settings and tunnels. The workstation wait, forward opener, tunnel check, client launcher,
 * school requests, message boxes and clock are fakes that answer only when a test tells them to.
 * Road builds all of these around one TakeOver, and each test answers one stage at a time: it
 * calls FakeWait::end or emits a fake's signal, then checks the step, the launches, the boxes
 * shown, the report and the list window's busy state. Cancel and restart tests show that answers
 * arriving after a cancel move nothing. The last tests show that every end fetches the workstation
 * list once more, and that coming back to the list window fetches it unless a take-over runs.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakeschoolrequests.h"
#include "platform/tcptable.h"
#include "school/pclist.h"
#include "settings/ini.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"
#include "takeover/connectview.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/pclistrefresh.h"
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

// Returns no rows at all, so nothing from the machine's own connection table enters the port
// checks.
class EmptyTcpTable : public TcpTable
{
public:
    QList<TcpRow> read() const override { return {}; }
};

/// Keeps the outcome handler; the test ends each wait, also after a cancel.
class FakeWait : public WorkstationWait
{
public:
    // Each start is recorded as MAC, name and "uit" or "aan" for the power state, so tests compare
    // whole calls. canStart false reports that the wait could not start.
    bool Start(const QString& mac, const QString& name, bool poweredOff) override
    {
        starts << QStringList{mac, name,
                              poweredOff ? QStringLiteral("uit") : QStringLiteral("aan")};
        return canStart;
    }
    void cancel() override { ++cancels; }
    // Only the newest handler is kept and the context object is ignored. A handler from a
    // cancelled run can still be called, so the take-over itself must ignore late ends.
    void onEnded(const QObject*, Ended handler) override { ended = std::move(handler); }
    // Calls the stored handler at once, so the test sees the take-over's next step on the
    // following line. onEnded must have been called first.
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

// Records each call as text. Its finished and noFreePort signals are emitted by the tests.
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
    // The tests leave the verdict empty on the good path, where the take-over goes on to
    // launching; causeLineBeforeTheText sets a failure verdict.
    QString CheckDesktopTunnel() override { return verdict; }
    QString verdict;
};

class FakeLauncher : public RemoteDesktopLaunching
{
public:
    // Each launch is recorded as four strings: server, workstation, desktop port and stored size.
    void LaunchRemoteDesktop(const QString& server, const QString& workstation, quint16 PCpoort,
                             const QString& stored) override
    {
        launches << QStringList{server, workstation, QString::number(PCpoort), stored};
    }
    void cancel() override { ++cancels; }
    // A non-empty open names a desktop that is still open, which makes the take-over ask before
    // going on.
    QString openDesktop() const override { return open; }
    void closeDesktop() override { ++closes; }
    QList<QStringList> launches;
    int cancels = 0;
    QString open;
    int closes = 0;
};

/// The main window as the list refresh sees it: only its banner.
class FakeView : public ConnectView
{
public:
    QWidget& window() override { return widget; }
    QString locationText() const override { return {}; }
    void setBusy() override {}
    void setIdle() override {}
    void showSearching() override {}
    void startSearchProgress() override {}
    void stopSearchProgress() override {}
    // green starts true, so a test can see the banner being switched off.
    void showWakeBanner(bool on) override { green = on; }
    QWidget widget;
    bool green = true;
};

/// The take-over with its parts: the real list window and list refresh, and fakes for the
/// wait, the forward, its check, the launcher and the school. PC-A is awake, PC-B switched
/// off but wakeable, PC-C off.
struct Road {
    // Freezes the clock, sets desktop port 40000 and web port 40001, and stores the size 1024x768.
    // It fills the workstation list with state numbers 2, 1 and 0 and the list box with four
    // lines. The fourth line, pc-x, has no entry in the list.
    Road()
    {
        clock.freeze();
        ports.PCpoort = 40000;
        ports.PHPpoort = 40001;
        current.CurrentServer = QStringLiteral("school.example");
        current.CurrentPort = 2222;
        current.CurrentPassword = QStringLiteral("geheim");
        current.TiniPath = data.filePath(QStringLiteral("School.ini"));
        // The launch reads its stored size from this settings file; goodPathLaunchesTheClient
        // expects 1024x768 as the fourth launch value.
        WriteIniValue(paths.SettingsFile, QStringLiteral("General"), QStringLiteral("Resolution"),
                      QStringLiteral("1024x768"));
        pcs.PCList = {{QStringLiteral("m1"), QStringLiteral("pc-a"), QStringLiteral("geen"), 2},
                      {QStringLiteral("m2"), QStringLiteral("pc-b"), QStringLiteral("geen"), 1},
                      {QStringLiteral("m3"), QStringLiteral("pc-c"), QStringLiteral("geen"), 0}};
        list.cboPCSelect->addItems({QStringLiteral("pc-a (vrij)"), QStringLiteral("pc-b (uit)"),
                                    QStringLiteral("pc-c (uit)"), QStringLiteral("pc-x (vrij)")});
        // Counts finished() so tests can check that it fired once, or not at all after a cancel.
        QObject::connect(&takeOver, &TakeOver::finished, &takeOver, [this] { ++finished; });
    }
    void start(const QString& name = QStringLiteral("pc-a"))
    {
        // MatchStartsWith lets a bare name like "pc-a" find the line "pc-a (vrij)".
        list.cboPCSelect->setCurrentIndex(list.cboPCSelect->findText(name, Qt::MatchStartsWith));
        takeOver.start();
    }
    /// Runs the take-over of pc-a up to step, each earlier step answered as it should be.
    bool runTo(Step step)
    {
        start();
        if (step == Step::WakingUp)
            return takeOver.step() == step;
        // Ending the wait with an address moves the take-over on to opening the forward for it.
        wait.end(End::Finished, QStringLiteral("10.0.0.5"));
        if (step == Step::OpeningForward)
            return takeOver.step() == step;
        emit opener.finished();
        return takeOver.step() == step;
    }
    QStringList lines() const
    {
        QStringList all;
        for (int i = 0; i < list.cboPCSelect->count(); ++i)
            all << list.cboPCSelect->itemText(i);
        return all;
    }
    QStringList shown() const
    {
        QStringList texts;
        // The texts of all boxes shown so far, in order.
        for (const Box& box : boxes.boxes)
            texts << box.text;
        return texts;
    }

    // Members are built in declaration order, and later ones take earlier ones: the folder comes
    // before the paths and ini files, the shell before the ports and the refresh, and the refresh
    // before the take-over that receives it.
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
    FakeRequests school;
    FakeView main;
    QString altPath;
    PCListRefresh refresh{{shell, school, ports.PHPpoort, altPath, pcs, list, main}};
    TakeOver takeOver{
        {shell, list, ports, tunnels, opener, check, pcs, paths, current, wait, launcher, refresh}};
    int finished = 0;
};

QString stepName(Step step)
{
    // Turns a step into its enumerator name through Qt's meta-enum. It serves as row names and
    // failure text, and needs Step to be registered with Q_ENUM.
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
        // An awake pc-a is waited for as "aan" with the short busy text. The wakeable pc-b is
        // waited for as "uit" with the longer text about starting up.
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
        // The chosen workstation is saved as LastPC when the take-over starts, before any answer
        // from the wait.
        QCOMPARE(ReadIniValue(r.current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC")),
                 name);

        r.wait.end(End::Finished, QStringLiteral("10.0.0.5"));
        QCOMPARE(r.takeOver.step(), Step::OpeningForward);
        QCOMPARE(r.opener.calls, QStringList{QStringLiteral("desktop 10.0.0.5")});
        emit r.opener.finished();
        QCOMPARE(r.takeOver.step(), Step::Launching);
        // The launch gets the server, the workstation name, desktop port 40000 and the size
        // written in Road's constructor.
        const QStringList launch{QStringLiteral("school.example"), name, QStringLiteral("40000"),
                                 QStringLiteral("1024x768")};
        QCOMPARE(r.launcher.launches, QList<QStringList>{launch});
        QCOMPARE(r.finished, 0);

        // finished() fires only on the launcher's own finished; then the step is Idle and the
        // window is usable again.
        emit r.launcher.finished();
        QCOMPARE(r.finished, 1);
        QCOMPARE(r.takeOver.step(), Step::Idle);
        QVERIFY(r.list.fraBezig->isHidden());
        QVERIFY(r.list.cmdVerbinden->isEnabled());
        QVERIFY(r.boxes.boxes.isEmpty());
        QVERIFY(!r.shell.report().isOpen());
        // The report is closed, holds the end line and never holds the password set in Road.
        QVERIFY(r.shell.report().text().contains(QStringLiteral("Einde")));
        QVERIFY(!r.shell.report().text().contains(QStringLiteral("geheim")));
    }

    // A cancel in any step ends the take-over without finished(), and whatever answers after
    // it (the wait, the forward, the launcher) changes nothing.
    void cancelInEachStepIgnoresLateAnswers_data()
    {
        QTest::addColumn<Step>("step");
        // One row for each step that has a helper waiting on an answer.
        for (Step step : {Step::WakingUp, Step::OpeningForward, Step::Launching})
            QTest::newRow(qPrintable(stepName(step))) << step;
    }
    void cancelInEachStepIgnoresLateAnswers()
    {
        QFETCH(Step, step);
        Road r;
        QVERIFY2(r.runTo(step), qPrintable(stepName(r.takeOver.step())));
        // Counts taken before the cancel, so the late answers below can be shown to add no calls.
        const qsizetype opened = r.opener.calls.size();
        const qsizetype launched = r.launcher.launches.size();
        QSignalSpy steps(&r.takeOver, &TakeOver::stepChanged);
        r.takeOver.cancel();
        QCOMPARE(r.takeOver.step(), Step::Idle);
        QVERIFY(!r.shell.report().isOpen());
        // The cancel reaches all three helpers once each, even those the take-over has not used
        // yet.
        QCOMPARE(r.wait.cancels, 1);
        QCOMPARE(r.opener.calls.last(), QStringLiteral("cancel"));
        QCOMPARE(r.launcher.cancels, 1);

        // Late answers of every kind; none may move the step, launch or show a box.
        r.wait.end(End::Finished, QStringLiteral("10.0.0.6"));
        r.wait.end(End::Cancelled);
        emit r.opener.noFreePort();
        emit r.opener.finished();
        emit r.launcher.finished();
        QCOMPARE(r.finished, 0);
        QCOMPARE(steps.size(), 1); // to Idle, once
        QCOMPARE(r.takeOver.step(), Step::Idle);
        // The only call added to the opener is the cancel itself.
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
    // After a cancel and an immediate new start on pc-b, the old forward's and old launch's
    // signals arrive from the same fake objects. They must be ignored; only the new wait's end
    // moves the new run on.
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
        // The launch is for the new choice, pc-b, not the cancelled pc-a.
        QCOMPARE(r.launcher.launches.last().at(1), QStringLiteral("pc-b"));
        emit r.launcher.finished();
        QCOMPARE(r.finished, 1);
        QVERIFY(r.boxes.boxes.isEmpty());
    }

    // The ways a take-over ends early, each with the text the user is told.
    void failuresEndWithTheirText_data()
    {
        // waitEnd -1 means the take-over ends before any wait. A desktop port of 0 makes it end at
        // once with the no-free-port text. finished is 0 for refusals before the wait and 1 once
        // the wait has started. pc-c, which is off, and pc-x, which is not in the list, get the
        // same text.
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
        // The wait ends Finished but with no address, which is a failure of its own.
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
            // The expected text also goes in as the wait's error, so a row whose box shows that
            // error still matches.
            r.wait.end(End(waitEnd), address, text);
        }
        // The opener is answered only when the wait led on to the forward step.
        if (r.takeOver.step() == Step::OpeningForward) {
            if (noFreePort)
                emit r.opener.noFreePort();
            else
                emit r.opener.finished();
        }
        // Exactly one box, holding the row's text.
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
        // cause is the wait's cause line; for the forward row it stays empty, because the
        // take-over writes its own cause.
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
        // The failing verdict is set in every row but counts only in the forward row, where the
        // wait ends Finished and the check runs after the opener's finished.
        r.check.verdict = TunnelFailureText();
        r.start();
        r.wait.end(End(waitEnd), QStringLiteral("10.0.0.5"), text, cause);
        if (r.takeOver.step() == Step::OpeningForward) {
            emit r.opener.finished();
            cause = QStringLiteral("De doorverbinding naar poort 3389 van pc-a (10.0.0.5) kon niet "
                                   "worden geopend.");
        }
        // The box holds the cause, a blank line (two CR LF pairs) and then the text.
        QCOMPARE(r.shown(), QStringList{cause + QStringLiteral("\r\n\r\n") + text});
        // The first box's report holds the same cause after "Melding: ".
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
        // The wait was asked to start once; the take-over then finished at once without ever using
        // the opener.
        QCOMPARE(r.wait.starts.size(), 1);
        QCOMPARE(r.finished, 1);
        QVERIFY(!r.takeOver.isRunning());
        QVERIFY(r.opener.calls.isEmpty());
        QVERIFY(r.list.cmdVerbinden->isEnabled());
    }

    // With a desktop still open, "Overnemen" asks first and names it. "Nee" changes nothing;
    // "Ja" closes that desktop, and only once it is gone does the take-over go on.
    void openDesktopIsClosedFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Nee") << false;
        QTest::newRow("Ja") << true;
    }
    // holdAnswers keeps the question open until the test answers it. The question names both the
    // open desktop and the chosen one, with No as the default button. No leaves everything as it
    // was: no LastPC is written, the report stays empty, no wait starts and the school gets no
    // request, though finished() fires once. Yes closes the desktop and waits for desktopClosed
    // before waking pc-b.
    void openDesktopIsClosedFirst()
    {
        QFETCH(bool, yes);
        Road r;
        r.launcher.open = QStringLiteral("pc-a");
        r.boxes.holdAnswers = true;
        r.start(QStringLiteral("pc-b"));
        QCOMPARE(r.takeOver.step(), Step::AskingToClose);
        QCOMPARE(r.boxes.boxes.size(), 1);
        const Box& box = r.boxes.boxes.first();
        QCOMPARE(box.text, QStringLiteral("Het bureaublad van pc-a wordt gesloten als u pc-b "
                                          "overneemt: er kan maar één extern bureaublad "
                                          "tegelijk geopend zijn.\r\n\r\nWilt u doorgaan?"));
        QCOMPARE(box.buttons, BoxButtons::YesNoDefaultNo);
        QCOMPARE(box.icon, BoxIcon::Question);
        QVERIFY(r.wait.starts.isEmpty());

        QVERIFY(r.boxes.answer(yes ? BoxAnswer::Yes : BoxAnswer::No));
        QCOMPARE(r.launcher.closes, yes ? 1 : 0);
        if (!yes) {
            QCOMPARE(r.takeOver.step(), Step::Idle);
            QCOMPARE(r.finished, 1);
            QVERIFY(r.wait.starts.isEmpty());
            QVERIFY(r.opener.calls.isEmpty());
            QVERIFY(!QFile::exists(r.current.TiniPath));
            QVERIFY(r.shell.report().text().isEmpty());
            QVERIFY(r.list.cmdVerbinden->isEnabled());
            QVERIFY(r.school.requests.isEmpty());
            return;
        }
        QCOMPARE(r.takeOver.step(), Step::ClosingDesktop);
        QCOMPARE(r.list.lblWait->text(),
                 QStringLiteral("Het bureaublad van pc-a wordt gesloten..."));
        QVERIFY(!r.list.cmdVerbinden->isEnabled());
        QVERIFY(r.wait.starts.isEmpty());

        // open is cleared before desktopClosed, as the desktop is gone by the time that signal
        // comes.
        r.launcher.open.clear();
        emit r.launcher.desktopClosed();
        QCOMPARE(r.takeOver.step(), Step::WakingUp);
        QCOMPARE(r.wait.starts, (QList<QStringList>{{"m2", "pc-b", "uit"}}));
        QCOMPARE(ReadIniValue(r.current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC")),
                 QStringLiteral("pc-b"));
        const QString report = r.shell.report().text();
        // The report must name the closing before the closed desktop, and also hold the take-over
        // of pc-b.
        QVERIFY2(report.indexOf(QStringLiteral("Bureaublad van pc-a sluiten")) <
                         report.indexOf(QStringLiteral("Bureaublad gesloten")) &&
                     report.contains(QStringLiteral("Overnemen van \"pc-b\"")),
                 qPrintable(report));
        // The question is still the only box; the good road after it shows none.
        QCOMPARE(r.boxes.boxes.size(), 1);
    }

    // A cancel while the question is open or while the desktop closes: a late answer and a
    // late end of the desktop start nothing.
    void cancelWhileTheOpenDesktopIsInTheWay_data()
    {
        QTest::addColumn<Step>("step");
        for (Step step : {Step::AskingToClose, Step::ClosingDesktop})
            QTest::newRow(qPrintable(stepName(step))) << step;
    }
    // After a cancel while the question is open or while the desktop closes, a late Yes and a late
    // desktopClosed start no wait. closes counts only the Yes given before the cancel. As with
    // other cancels, finished() does not fire.
    void cancelWhileTheOpenDesktopIsInTheWay()
    {
        QFETCH(Step, step);
        Road r;
        r.launcher.open = QStringLiteral("pc-a");
        r.boxes.holdAnswers = true;
        r.start(QStringLiteral("pc-b"));
        if (step == Step::ClosingDesktop)
            QVERIFY(r.boxes.answer(BoxAnswer::Yes));
        QCOMPARE(r.takeOver.step(), step);
        r.takeOver.cancel();
        QCOMPARE(r.takeOver.step(), Step::Idle);

        // The return value is ignored, as after the cancel the question may already be gone.
        r.boxes.answer(BoxAnswer::Yes);
        emit r.launcher.desktopClosed();
        QCOMPARE(r.takeOver.step(), Step::Idle);
        QCOMPARE(r.launcher.closes, step == Step::ClosingDesktop ? 1 : 0);
        QVERIFY(r.wait.starts.isEmpty());
        QCOMPARE(r.finished, 0);
        QVERIFY(!r.shell.report().isOpen());
    }

    // A workstation that cannot be switched on is refused without touching the open desktop.
    void switchedOffChoiceLeavesTheOpenDesktop()
    {
        Road r;
        r.launcher.open = QStringLiteral("pc-a");
        // pc-c cannot be switched on, so it is refused before any question about the open pc-a: no
        // question and no close.
        r.start(QStringLiteral("pc-c"));
        QCOMPARE(r.shown(), QStringList{"Het werkstation staat uit en kan niet worden aangezet."});
        QCOMPARE(r.launcher.closes, 0);
        QVERIFY(!r.takeOver.isRunning());
    }

    // Every end of a take-over fetches the list again, once: a good answer rebuilds the lines
    // with the chosen workstation kept and the banner following; a failure keeps the old lines
    // and tells only the report (noted; "" for none).
    void listIsFetchedAgainAtTheEnd_data()
    {
        // Answers are lines of MAC, name, user and state, closed by a line "#". State 2 shows as
        // on, 1 as off but wakeable, 0 as off. "geen" shows as nobody logged on. The lines come
        // out ordered by name, so pc-a comes first though the second row's answer lists pc-b
        // first. The banner is green only while the chosen pc-b is still wakeable. A timeout, a
        // missing "#", a lone "#" and a line with two fields all keep the old lines and only write
        // a note to the report.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("green");
        QTest::addColumn<QString>("noted");
        const QStringList old{"pc-a (vrij)", "pc-b (uit)", "pc-c (uit)", "pc-x (vrij)"};
        QTest::newRow("woken") << "m1,pc-a,geen,2\nm2,pc-b,jansen,2\nm3,pc-c,geen,0\n#" << 0
                               << QStringList{"pc-a (staat aan, niemand aangemeld)",
                                              "pc-b (staat aan, jansen aangemeld)",
                                              "pc-c (staat uit, kan niet aan)"}
                               << false << "";
        QTest::newRow("still wakeable")
            << "m2,pc-b,geen,1\nm1,pc-a,geen,2\n#" << 0
            << QStringList{"pc-a (staat aan, niemand aangemeld)", "pc-b (staat uit, kan aan)"}
            << true << "";
        QTest::newRow("request failed")
            << "" << int(WebError::Timeout) << old << true
            << "Werkstationlijst niet vernieuwd: De tijd is verstreken.";
        QTest::newRow("no end mark") << "m1,pc-a,geen,2" << 0 << old << true
                                     << "Werkstationlijst niet vernieuwd: onbruikbaar antwoord";
        QTest::newRow("no workstations")
            << "#" << 0 << old << true << "Werkstationlijst niet vernieuwd: onbruikbaar antwoord";
        QTest::newRow("bad line") << "m1,pc-a\n#" << 0 << old << true
                                  << "Werkstationlijst niet vernieuwd: onbruikbaar antwoord";
    }
    void listIsFetchedAgainAtTheEnd()
    {
        QFETCH(QString, answer);
        QFETCH(int, error);
        QFETCH(QStringList, lines);
        QFETCH(bool, green);
        QFETCH(QString, noted);
        Road r;
        // The image is made visible first, so rows that expect it off show the refresh hiding it.
        r.list.imgGreen->setVisible(true);
        r.start(QStringLiteral("pc-b"));
        QVERIFY(r.school.requests.isEmpty());
        // A wait that ends Cancelled finishes the take-over with finished(), unlike
        // takeOver.cancel(), and starts the single list request.
        r.wait.end(End::Cancelled);
        QCOMPARE(r.finished, 1);
        QCOMPARE(r.school.scripts(), QStringList{"wppclist.php"});
        // The list is asked for through the local web port set in Road, 40001.
        QCOMPARE(r.school.requests.first().url,
                 QStringLiteral("http://127.0.0.1:40001/rdp/wppclist.php"));
        QVERIFY(r.refresh.isRunning());

        // error 0 gives an empty message, so only the timeout row carries one.
        QVERIFY(r.school.answer(answer, WebError{error, error ? QStringLiteral("De tijd is "
                                                                               "verstreken.")
                                                              : QString()}));
        QVERIFY(!r.refresh.isRunning());
        QCOMPARE(r.lines(), lines);
        // The chosen line is kept by its name prefix, though its text after the name changed.
        QVERIFY(r.list.cboPCSelect->currentText().startsWith(QStringLiteral("pc-b ")));
        QCOMPARE(r.main.green, green);
        QCOMPARE(r.list.imgGreen->isVisibleTo(&r.list), green);
        QCOMPARE(r.shown(), QStringList{"Het overnemen is geannuleerd."});
        const QString report = r.shell.report().text();
        QVERIFY2(noted.isEmpty() ? !report.contains(QStringLiteral("Werkstationlijst"))
                                 : report.contains(noted),
                 qPrintable(report));
        QVERIFY(!r.shell.report().isOpen());
        QCOMPARE(r.school.requests.size(), 1);
        // In the woken row pc-b now shows as on, so a new start waits for it with "aan" and does
        // not wake it again.
        if (lines.size() == 3) { // the woken workstation is not woken again
            r.start(QStringLiteral("pc-b"));
            QCOMPARE(r.wait.starts.last(), (QStringList{"m2", "pc-b", "aan"}));
        }
    }

    // Back in the list window from another program, the list is fetched again unless a
    // take-over runs; a take-over that starts drops a refresh that runs.
    void returningToTheListFetchesItAgain()
    {
        Road r;
        QWidget other;
        r.list.show();
        other.show();
        // The application's inactive state is emitted directly, marking the leave that must come
        // before a return counts.
        const auto away = [&] {
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        };
        const auto back = [&] {
            r.list.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&r.list));
        };
        QSignalSpy returned(&r.list, &frmConnectRDP::returned);
        // This first activation is not a return, since the window was never left; returned counts
        // only after away().
        back();
        away();
        back();
        QCOMPARE(returned.size(), 1);
        QCOMPARE(r.school.scripts(), QStringList{"wppclist.php"});
        // The second return emits returned again but sends no second request while the first is
        // still unanswered.
        away(); // a second return while the refresh runs asks once
        back();
        QCOMPARE(returned.size(), 2);
        QCOMPARE(r.school.requests.size(), 1);

        r.start(QStringLiteral("pc-a"));
        // Starting a take-over aborts the running refresh, and the fake then refuses its late
        // answer.
        QCOMPARE(r.school.aborts, 1);
        QVERIFY(!r.school.answer(QStringLiteral("m1,pc-a,geen,0\n#")));
        away();
        back();
        QCOMPARE(returned.size(), 3);
        // returned still fires during the take-over, but no request is sent.
        QCOMPARE(r.school.requests.size(), 1); // not while the take-over runs
    }
};

// The list window and a second QWidget are shown and activated, so a full GUI application is
// needed.
QTEST_MAIN(tst_TakeOverRoad)
#include "tst_takeoverroad.moc"
