// "Verbinden" from the main window to the workstation list, against the test school:
// the real SSH forward, the real request channel and the school's own scripts.

#include "fifowatch.h"
#include "programrun.h"
#include "realboxes.h"
#include "requestlog.h"
#include "school/schoolchannel.h"
#include "ssh/sshtunnel.h"
#include "takeover/connectflow.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>

namespace
{

// The general advice that closes every failure message that has a reason line, after a blank line
// (two CRLF pairs). The tests compare whole strings, so any change in the program's wording must
// be made here too. The dropped-session row and slowFailureNamesTheServer expect this text alone,
// with no reason line before it.
const QString failureText = QStringLiteral(
    "Er kan geen beveiligde verbinding met de server worden gemaakt.\r\n\r\nControleer of u de "
    "netwerkgegevens uit de handleiding goed hebt ingevuld bij 'Opties'.\r\nHet kan ook zijn "
    "dat de huis- of schoolinternetverbinding traag is of niet actief.\r\nWellicht wordt uw "
    "internetverbinding geblokkeerd door een firewall.\r\n\r\nAls u het probleem niet kunt "
    "oplossen meld dit dan aan uw ict-er.");
/// The message when the school at 127.0.0.1, port, refused the password.
QString refusedPassword(quint16 port)
{
    // The port is filled into the reason line, and the advice is appended after it. For example,
    // port 2222 gives "...127.0.0.1 (poort 2222) heeft het wachtwoord geweigerd." followed by a
    // blank line and failureText. Callers pass m_school->sshPort(), because a saved location
    // connects to the school's own SSH port.
    return QStringLiteral("De server 127.0.0.1 (poort %1) heeft het wachtwoord geweigerd.\r\n\r\n")
               .arg(port) +
           failureText;
}
// The expected message whenever test.php's answer is not one the program accepts. The data rows
// map an "OK" in capitals, an "err:" answer and an empty answer all to this text.
const QString missingFiles = QStringLiteral(
    "Kan wel contact krijgen met de school(web)server\r\nMaar niet alle benodigde bestanden "
    "zijn aanwezig op de server.\r\n\r\nAls u het probleem niet kunt oplossen meld dit dan aan "
    "uw ict-er.");
// Expected both for a list holding only the end mark "#" and for a list whose only line has three
// fields instead of four. In both cases the program finds no usable record.
const QString noWorkstations = QStringLiteral(
    "Er zijn geen beschikbare werkstations aangetroffen.\r\n\r\nEr staan op school geen "
    "werkstations klaar in de 'WEL overnemen'-stand.");

/// One start of the program, with what these tests read of its windows.
struct Run : ProgramRun {
    // The first ProgramRun argument is always empty here; only the command line varies. With no
    // argument the program starts without switches, while other tests pass "-d" or "-a".
    explicit Run(const QString& commandLine = QString()) : ProgramRun(QString(), commandLine) {}

    /// The texts of the warnings and notices for the user, in order (not the questions).
    QStringList messages() const
    {
        QStringList texts;
        // Goes through the boxes in the order the fake box recorder saw them, so tests can read
        // the last entry as the final message.
        for (const auto& box : boxes.boxes) {
            // Keeping only boxes with the "Werkplekpoort" title and a lone Ok button leaves out
            // the yes/no host-key question and any box under another title.
            if (box.title == QLatin1String("Werkplekpoort") && box.buttons == BoxButtons::Ok)
                texts << box.text;
        }
        return texts;
    }

    // True only in the resting state after a connect that ended without reaching the list. Failure
    // tests use it to check that nothing stays disabled or half-busy.
    bool idle() const
    {
        const frmConnectPCList& main = program.main;
        // All conditions must hold at once. A visible busy frame, a progress bar not back at 0, or
        // a visible list each count as not idle.
        return main.isVisible() && main.cmdVerbindingMaken->isEnabled() &&
               main.cmdOptions->isEnabled() && main.cmdHelp->isEnabled() &&
               !main.fraBezig->isVisible() && main.SearchProgressBar->value() == 0 &&
               !program.list->isVisible();
    }

    QStringList listLines() const
    {
        QStringList lines;
        // Reads the combo's items in their index order. The expectations therefore pin the order
        // the list window shows, which need not be the order the server sent.
        for (int i = 0; i < program.list->cboPCSelect->count(); ++i)
            lines << program.list->cboPCSelect->itemText(i);
        return lines;
    }
};

/// Fills in the password prompt as soon as it is shown, then presses "Ok". found, when
/// given, gets what the field held when the prompt came up.
void answerPasswordPrompt(const QString& password, bool* shown, QString* found = nullptr)
{
    // Polls every 50 ms. When the modal widget is not yet a frmPassword, the callback arms a fresh
    // timer through the same function and keeps waiting. It must be armed before run.connect, and
    // the pointers are captured by value. shown and found therefore have to stay alive until the
    // prompt appears, which is why callers pass locals of the running test.
    QTimer::singleShot(50, [=] {
        auto* prompt = qobject_cast<frmPassword*>(QApplication::activeModalWidget());
        if (!prompt)
            return answerPasswordPrompt(password, shown, found);
        *shown = true;
        // The field is read before it is overwritten, so found shows whether the prompt came up
        // prefilled.
        if (found)
            *found = prompt->txtWachtwoord->text();
        prompt->txtWachtwoord->setText(password);
        // Pressing Ok ends the prompt's modal loop, and the connect then goes on with the typed
        // password.
        QTest::mouseClick(prompt->cmdOk, Qt::LeftButton);
    });
}

} // namespace

// One SchoolSim is shared by every test function. It starts once in initTestCase, and cleanup
// resets its switches after each function and each data row, so every case starts from the
// school's default answers.
class tst_Connect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_school = std::make_unique<SchoolSim>();
        // A failure here stops the whole run, since every test needs the school.
        QVERIFY2(m_school->isReady(), "the test school did not start");
    }
    // Destroys the school after the last test, so its processes and state go away before the
    // application exits.
    void cleanupTestCase() { m_school.reset(); }
    void cleanup()
    {
        // Lists every switch a test may leave behind, including "test/test-answer", which sits
        // under the test scripts. "list-delay" is missing from this list because
        // busyWhileConnecting clears that one itself through its scope guard.
        for (const char* name : {"test-answer", "test-delay", "list-answer", "list-no-end",
                                 "ssh-drop-sessions", "ssh-other-hostkey", "test/test-answer"})
            m_school->clearSwitch(QLatin1String(name));
    }

    // While a connect runs, nothing on the main window starts another or changes its
    // input; "Sluiten" stays. A second press asks the school nothing more.
    void busyWhileConnecting()
    {
        Run run;
        QVERIFY(run.started);
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        // A two-second delay on the list script holds the connect in its busy state long enough to
        // inspect the controls.
        m_school->setSwitch(QStringLiteral("list-delay"), "2");
        // The guard clears the delay even when a QVERIFY below returns early, so the next test is
        // not slowed.
        const auto clear =
            qScopeGuard([&] { m_school->clearSwitch(QStringLiteral("list-delay")); });
        frmConnectPCList& main = run.program.main;
        main.cboProfiles->setEditText(QStringLiteral("School"));
        WebRequest& channel = run.program.channel->Inet1;
        // Counts each script requested over the channel, so the end of the test can prove that the
        // extra presses asked nothing.
        RequestLog requests(channel);
        // Created before the click so that a finish happening during the QTRY wait below is still
        // counted.
        QSignalSpy ended(run.program.flow.get(), &ConnectFlow::finished);

        QTest::mouseClick(main.cmdVerbindingMaken, Qt::LeftButton);
        // The flow must report running right after the click, before any reply has come in.
        QVERIFY(run.program.flow->isRunning());
        // Waits until the channel's document names the list script. The connect is then in its
        // delayed, busy phase.
        QTRY_VERIFY_WITH_TIMEOUT(channel.Document().contains(QLatin1String("wppclist.php")), 30000);
        // objectName goes into the failure text, so a failure names the control that stayed
        // enabled.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 main.cmdVerbindingMaken, main.cmdOptions, main.cmdHelp, main.cboProfiles})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(main.cmdSluiten->isEnabled());
        // The window was activated meanwhile: Enter presses nothing, "Sluiten" neither.
        QTest::mouseClick(main.cmdVerbindingMaken, Qt::LeftButton);
        QTest::keyClick(&main, Qt::Key_Return);
        // The Enter key must not have pressed "Sluiten" and ended the program.
        QVERIFY(!run.ended);

        // The flow may have finished during the wait at 139 already. The wait is only entered when
        // it has not, and then waits at most 60 s.
        QVERIFY(ended.count() == 1 || ended.wait(60000));
        QCOMPARE(ended.count(), 1);
        // Exactly one request per script proves that the second click and the Enter key started no
        // second connect.
        QCOMPARE(requests.count(QStringLiteral("test.php")), 1);
        QCOMPARE(requests.count(QStringLiteral("wppclist.php")), 1);
        QVERIFY(run.program.list->isVisible());
        // After the flow ends, the input controls return together with the list.
        QVERIFY(main.cmdVerbindingMaken->isEnabled() && main.cboProfiles->isEnabled());
    }

    void savedLocationReachesTheList()
    {
        Run run;
        QVERIFY(run.started);
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        // Stores lokaal04 as the last workstation in the profile's own ini. The current selection
        // checked at 176 comes from this value, not from the first line.
        WriteIniValue(run.program.paths.ProfilesFolder + QStringLiteral("/School.ini"),
                      QStringLiteral("User"), QStringLiteral("LastPC"), QStringLiteral("lokaal04"));

        run.connect(QStringLiteral("school")); // names match without regard to case

        // The messages are joined with "|" so a failure prints every unexpected text.
        QVERIFY2(run.messages().isEmpty(), qPrintable(run.messages().join(QLatin1Char('|'))));
        QVERIFY(run.program.list->isVisible());
        QVERIFY(!run.program.main.isVisible());
        // The four lines are the school's default list. Each shows the workstation name with its
        // state text in brackets.
        QCOMPARE(run.listLines(), QStringList({
                                      QStringLiteral("lokaal01 (staat aan, niemand aangemeld)"),
                                      QStringLiteral("lokaal02 (staat uit, kan aan)"),
                                      QStringLiteral("lokaal03 (staat uit, kan niet aan)"),
                                      QStringLiteral("lokaal04 (staat aan, j.jansen aangemeld)"),
                                  }));
        QCOMPARE(run.program.list->cboPCSelect->currentText(),
                 QStringLiteral("lokaal04 (staat aan, j.jansen aangemeld)"));
        // isVisibleTo checks the image within the list window itself, separately from the window's
        // own visibility.
        QVERIFY(run.program.list->imgGreen->isVisibleTo(run.program.list.get()));
        QVERIFY(!run.program.main.imgGreen->isHidden());
        // The field, which had the focus, completed the typed name to the saved one when
        // "Verbinden" took the focus.
        QCOMPARE(ReadIniValue(run.program.paths.SettingsFile, QStringLiteral("General"),
                              QStringLiteral("LastServer")),
                 QStringLiteral("School"));
        // The list window takes the main window's position when it replaces it.
        QCOMPARE(run.program.list->pos(), run.program.main.pos());
        QCOMPARE(run.program.main.SearchProgressBar->value(), 0);
        // first contact with the server asked about its host key
        QVERIFY(std::any_of(run.boxes.boxes.cbegin(), run.boxes.boxes.cend(), [](const auto& b) {
            return b.buttons == BoxButtons::YesNoDefaultNo &&
                   b.text.contains(QLatin1String("SHA256"));
        }));

        // "Terug" and a second connect replace the list
        QTest::mouseClick(run.program.list->cmdTerug, Qt::LeftButton);
        // "Terug" swaps the windows back without ending the program.
        QVERIFY(run.program.main.isVisible());
        QVERIFY(!run.program.list->isVisible());
        // One record with four comma-separated fields, then the "#" end mark. State field 2
        // becomes "staat aan, niemand aangemeld", and the upper-case name LOKAAL09 is shown as
        // lokaal09.
        m_school->setSwitch(QStringLiteral("list-answer"), "02:57:50:00:00:09,LOKAAL09,geen,2\n#");
        run.connect(QStringLiteral("School"));
        QCOMPARE(run.listLines(),
                 QStringList({QStringLiteral("lokaal09 (staat aan, niemand aangemeld)")}));
        // With this one-line list both images are hidden, unlike after the default list at 178 and
        // 179.
        QVERIFY(run.program.list->imgGreen->isHidden());
        QVERIFY(run.program.main.imgGreen->isHidden());
    }

    void desktopForwardReachesAWorkstation()
    {
        Run run;
        // The location is saved with the real password, so the connect asks for nothing.
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        run.connect(QStringLiteral("School"));
        QVERIFY(run.program.list->isVisible());

        PortState& sockets = *run.program.ports;
        // The desktop forward is opened by hand to a workstation address in the loopback range.
        // The log check below shows which simulated workstation took it.
        run.program.tunnels->OpenDesktopTunnel(sockets.PCpoort, QStringLiteral("127.0.0.51"));
        // Gives the new forward time to start listening before the socket check reads its state.
        QTest::qWait(150);
        // Both forwards' listening ports are passed, and pcPortActive is then expected to be set
        // for the desktop port.
        sockets.CheckListening(run.program.tunnels->DesktopTunnel().ListeningPort(),
                               run.program.tunnels->WebTunnel().ListeningPort());
        QVERIFY(sockets.pcPortActive);
        // An empty string from the check means it found nothing to report.
        QCOMPARE(run.program.check->CheckDesktopTunnel(), QString());

        QTcpSocket desktop;
        desktop.connectToHost(QHostAddress::LocalHost, sockets.PCpoort);
        QVERIFY(desktop.waitForConnected(5000));
        // An absent log file yields an empty array, so the QTRY below keeps polling instead of
        // failing at once.
        const auto workstationLog = [this] {
            QFile log(m_school->state() + QStringLiteral("/workstations.log"));
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        };
        // The workstation logs the incoming connection, which proves the bytes went through the
        // SSH forward.
        QTRY_VERIFY_WITH_TIMEOUT(workstationLog().contains("LOKAAL01: verbinding van"), 10000);
        QCOMPARE(desktop.state(), QAbstractSocket::ConnectedState); // the workstation keeps it
    }

    void typedServerAsksForThePassword()
    {
        Run run;
        // A typed address without a port takes its port from ServerPort in the settings file.
        // inputMistakesEndInTheirMessage shows that 22 is used when no ServerPort is set anywhere.
        WriteIniValue(run.program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("ServerPort"), QString::number(m_school->sshPort()));
        bool prompted = false;
        // No password is stored for a typed server, so the prompt must come up and be answered.
        answerPasswordPrompt(m_school->password(), &prompted);
        run.connect(QStringLiteral("127.0.0.1"));
        QVERIFY(prompted);
        QVERIFY2(run.messages().isEmpty(), qPrintable(run.messages().join(QLatin1Char('|'))));
        QCOMPARE(run.listLines().size(), 4);
        QVERIFY(run.program.list->isVisible());
        // An empty TiniPath shows that no profile file was used for a typed server.
        QVERIFY(run.program.current.TiniPath.isEmpty());
        // The typed address itself is remembered as the last server.
        QCOMPARE(ReadIniValue(run.program.paths.SettingsFile, QStringLiteral("General"),
                              QStringLiteral("LastServer")),
                 QStringLiteral("127.0.0.1"));
    }

    // A server typed with its SSH port connects to that port, whatever the settings name.
    void typedServerWithItsPortConnectsThere()
    {
        Run run;
        WriteIniValue(run.program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("ServerPort"), QStringLiteral("1"));
        bool prompted = false;
        answerPasswordPrompt(m_school->password(), &prompted);
        run.connect(QStringLiteral("127.0.0.1:%1").arg(m_school->sshPort()));
        QVERIFY(prompted);
        QVERIFY2(run.messages().isEmpty(), qPrintable(run.messages().join(QLatin1Char('|'))));
        QCOMPARE(run.listLines().size(), 4);
        // The typed text is split at the colon into server and port.
        QCOMPARE(run.program.current.CurrentServer, QStringLiteral("127.0.0.1"));
        QCOMPARE(run.program.current.CurrentPort, quint16(m_school->sshPort()));
    }

    // A password goes only to the server and port it was saved for: once the location names
    // another, or the entry is an older version's under the name alone, the connect asks.
    void changedServerAsksForThePasswordAgain_data()
    {
        QTest::addColumn<QString>("storedServer");
        // storedPort 0 is replaced at 290 by the school's real SSH port. That row then differs
        // from the location only in the server.
        QTest::addColumn<int>("storedPort"); // 0: the school's own
        QTest::addColumn<bool>("byNameAlone");
        QTest::newRow("server changed") << "ssh.oud.nl" << 0 << false;
        QTest::newRow("port changed") << "127.0.0.1" << 2222 << false;
        // This row stores the password under the bare location name, without server and port.
        QTest::newRow("stored by an older version") << "" << 0 << true;
    }

    void changedServerAsksForThePasswordAgain()
    {
        QFETCH(QString, storedServer);
        QFETCH(int, storedPort);
        QFETCH(bool, byNameAlone);
        Run run;
        // The location is saved without a password, so the only stored password is the one put
        // below.
        run.saveLocation(QStringLiteral("School"), *m_school, QString());
        const QString password = m_school->password();
        if (byNameAlone)
            run.passwords.put(QStringLiteral("School"), password);
        else
            run.passwords.put(
                PasswordKey(QStringLiteral("School"), storedServer,
                            QString::number(storedPort ? storedPort : m_school->sshPort())),
                password);
        bool prompted = false;
        // The sentinel tells a prompt that was never read apart from one whose field was empty.
        QString found = QStringLiteral("(not read)");
        answerPasswordPrompt(password, &prompted, &found);
        run.connect(QStringLiteral("School"));
        QVERIFY(prompted);
        // The field comes up empty: a password stored under another key is not offered.
        QCOMPARE(found, QString());
        QVERIFY2(run.messages().isEmpty(), qPrintable(run.messages().join(QLatin1Char('|'))));
        QVERIFY(run.program.list->isVisible());
    }

    // After a refused password, the prompt of the next "Verbinden" holds nothing.
    void passwordPromptStartsEmptyAfterARefusal()
    {
        Run run;
        WriteIniValue(run.program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("ServerPort"), QString::number(m_school->sshPort()));
        bool prompted = false;
        QString found = QStringLiteral("(not read)");
        // "verkeerd" is refused by the school, so the first connect ends in a message and the idle
        // state.
        answerPasswordPrompt(QStringLiteral("verkeerd"), &prompted, &found);
        run.connect(QStringLiteral("127.0.0.1"));
        QVERIFY(prompted);
        QCOMPARE(found, QString());
        QVERIFY(!run.messages().isEmpty());
        QVERIFY(run.idle());

        // The prompt helper still writes through the same pointers, so both values are reset
        // before the second round.
        prompted = false;
        found = QStringLiteral("(not read)");
        answerPasswordPrompt(m_school->password(), &prompted, &found);
        run.connect(QStringLiteral("127.0.0.1"));
        QVERIFY(prompted);
        // The refused password is not kept in the field for the next prompt.
        QCOMPARE(found, QString());
        QVERIFY(run.program.list->isVisible());
    }

    void failuresEndInTheirMessage_data()
    {
        // switchName and switchContent set one school switch before the program starts. message is
        // the single text expected afterwards.
        QTest::addColumn<QString>("switchName");
        QTest::addColumn<QByteArray>("switchContent");
        QTest::addColumn<QString>("message");

        QTest::newRow("test.php answers OK in capitals")
            << "test-answer" << QByteArray("OK") << missingFiles;
        QTest::newRow("switched off with a text")
            << "test-answer" << QByteArray("off,Onderhoud tot maandag") << "Onderhoud tot maandag";
        QTest::newRow("switched off without a text")
            << "test-answer" << QByteArray("off")
            << "De werkplekpoort op deze vestiging is uitgeschakeld.";
        QTest::newRow("error answer")
            << "test-answer" << QByteArray("err: bestand ontbreekt") << missingFiles;
        QTest::newRow("empty answer") << "test-answer" << QByteArray() << missingFiles;
        // The list arrives without its "#" end mark, and the program then cannot tell the type of
        // the server.
        QTest::newRow("list without end mark")
            << "list-no-end" << QByteArray()
            << "De ontvangen gegevens bevatten geen informatie over het type "
               "werkplekpoort.\r\n\r\nMeld dit aan uw ict-er.";
        // The record has three fields where four are needed, so no workstation is taken from it.
        QTest::newRow("malformed list line")
            << "list-answer" << QByteArray("02:57:50:00:00:01,LOKAAL01,geen\n#") << noWorkstations;
        QTest::newRow("no workstations") << "list-answer" << QByteArray("#") << noWorkstations;
        // The school drops the SSH sessions, so nothing answers. Only the general advice follows,
        // with no reason line.
        QTest::newRow("session dropped: no answer")
            << "ssh-drop-sessions" << QByteArray() << failureText;
    }
    void failuresEndInTheirMessage()
    {
        QFETCH(QString, switchName);
        QFETCH(QByteArray, switchContent);
        QFETCH(QString, message);
        // The switch is set before the Run exists and is cleared again by cleanup after the row.
        m_school->setSwitch(switchName, switchContent);
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        run.connect(QStringLiteral("School"));
        // Exactly one message, so no second text, such as a generic failure, follows the specific
        // one.
        QCOMPARE(run.messages(), QStringList{message});
        QVERIFY(run.idle());
    }

    void noticeLetsTheConnectGoOn()
    {
        // A "msg," answer makes test.php carry a notice. The text after the first comma is shown,
        // and the connect is not stopped.
        m_school->setSwitch(QStringLiteral("test-answer"), "msg,Let op: onderhoud om 17:00");
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        // While the notice is open, and after it, the connect still runs: no second press.
        bool buttonsOn = true;
        // The callback runs while the notice box is showing and records whether any main-window
        // button was enabled at that moment.
        run.boxes.onShow = [&](const FakeMessageBoxes::Box& box) {
            if (box.icon == BoxIcon::Information) {
                const frmConnectPCList& main = run.program.main;
                buttonsOn = main.cmdVerbindingMaken->isEnabled() || main.cmdOptions->isEnabled() ||
                            main.cmdHelp->isEnabled();
            }
        };
        bool enabledAfterNotice = false;
        // Latches true if any state change of the request, after a box was shown, finds
        // "Verbinden" enabled while the list is still hidden.
        QObject::connect(&run.program.channel->Inet1, &WebRequest::StateChanged, [&] {
            enabledAfterNotice =
                enabledAfterNotice ||
                (!run.boxes.boxes.isEmpty() && run.program.main.cmdVerbindingMaken->isEnabled() &&
                 !run.program.list->isVisible());
        });
        run.connect(QStringLiteral("School"));
        QVERIFY(!buttonsOn);
        QVERIFY(!enabledAfterNotice);
        QCOMPARE(run.messages(), QStringList{QStringLiteral("Let op: onderhoud om 17:00")});
        // The notice is the last box shown, so no failure box followed it.
        QCOMPARE(run.boxes.boxes.last().icon, BoxIcon::Information);
        QVERIFY(run.program.list->isVisible());
    }

    // A notice holding markup is shown as typed in the real box: no heading, no link, and
    // a picture that points to a pipe is never opened.
    void markupInANoticeIsShownAsTyped()
    {
        // A named pipe. Opening it for reading would be counted by readers(), which is checked at
        // 420.
        FifoWatch pipe;
        QVERIFY(pipe.isReady());
        const QString notice = QStringLiteral("<h1>Groot</h1><a href=\"file:///etc/passwd\">"
                                              "Handleiding</a><img src=\"%1\">")
                                   .arg(pipe.path());
        // The notice goes out as UTF-8 bytes after the "msg," prefix.
        m_school->setSwitch(QStringLiteral("test-answer"), "msg," + notice.toUtf8());
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        run.connect(QStringLiteral("School"));
        // The fake box receives the markup untouched, exactly as the server sent it.
        QCOMPARE(run.messages(), QStringList{notice});
        // The notice as the real box shows it, once the connect has ended: a box waiting
        // inside the road would delete the request's socket while it still reports its close.
        const auto noticeBox = std::find_if(
            run.boxes.boxes.cbegin(), run.boxes.boxes.cend(),
            [](const FakeMessageBoxes::Box& box) { return box.icon == BoxIcon::Information; });
        QVERIFY(noticeBox != run.boxes.boxes.cend());
        // The text is shown again in a real message box, after the connect has ended, to see how
        // the real box renders it.
        RealBoxes real;
        real.show(noticeBox->text, noticeBox->title, noticeBox->icon, noticeBox->buttons);
        QCOMPARE(real.seen.size(), 1);
        QVERIFY(real.seen[0].found);
        // Plain-text format is why the heading and the link stay literal and the image is never
        // loaded.
        QCOMPARE(real.seen[0].format, Qt::PlainText);
        QCOMPARE(real.seen[0].text, notice);
        // Zero readers shows that the image source was never opened.
        QCOMPARE(pipe.readers(), 0);
        QVERIFY(run.program.list->isVisible());
    }

    void workstationsAfterShortLinesAreAllListed()
    {
        // Two short lines push the records to positions 2 and 3 while the count is 2.
        m_school->setSwitch(QStringLiteral("list-answer"), "\n\nm1,PC-B,geen,2\nm2,PC-A,geen,1\n#");
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        run.connect(QStringLiteral("School"));
        QCOMPARE(run.listLines(), QStringList({QStringLiteral("pc-a (staat uit, kan aan)"),
                                               QStringLiteral("pc-b (staat aan, niemand "
                                                              "aangemeld)")}));
    }

    void inputMistakesEndInTheirMessage()
    {
        Run run;
        // An empty entry fails before any network work starts.
        run.connect(QString());
        QCOMPARE(run.messages(),
                 QStringList{QStringLiteral("U dient een profiel te kiezen of een serveradres op "
                                            "te geven voor u op Verbinden klikt.")});
        QVERIFY(run.idle());

        // Clears the first message, so the comparison at 450 sees only the second connect's
        // output.
        run.boxes.boxes.clear();
        bool prompted = false;
        // Ok is pressed on an empty field, which yields the "not set" message instead of a login
        // attempt.
        answerPasswordPrompt(QString(), &prompted);
        run.connect(QStringLiteral("127.0.0.1"));
        QVERIFY(prompted);
        QCOMPARE(run.messages(), QStringList{QStringLiteral("Het wachtwoord is niet ingesteld.")});
        QVERIFY(run.idle());
        // No ServerPort anywhere: the standard SSH port.
        QCOMPARE(run.program.current.CurrentServer, QStringLiteral("127.0.0.1"));
        QCOMPARE(run.program.current.CurrentPort, quint16(22));
    }

    // Each failure to reach the school says first why, then the general advice.
    void failureSaysWhy_data()
    {
        // The port column takes a keyword, resolved in failureSaysWhy, or a literal value written
        // into ServerPort.
        QTest::addColumn<QString>("server");
        // "school", "closed", "silent" (takes connections, never answers) or as written
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");

        const QString school = QStringLiteral("127.0.0.1");
        // Builds the expected text as reason line, blank line, then the advice. For example, "Op
        // server %1, poort %2, antwoordt niets." becomes the filled line followed by failureText.
        const auto cause = [](const char* line) -> QString {
            return QLatin1String(line) + QStringLiteral("\r\n\r\n") + failureText;
        };
        // %1 and %2: the server and its port, as the road used them.
        QTest::newRow("server name not found")
            << "werkplekpoort-test.invalid"
            << "school"
            << ""
            << "" << cause("De naam van de server %1 (poort %2) is niet gevonden.");
        QTest::newRow("nothing listens at the port")
            << school << "closed"
            << ""
            << "" << cause("Op server %1, poort %2, antwoordt niets.");
        QTest::newRow("wrong password")
            << school << "school"
            << "verkeerd"
            << "" << cause("De server %1 (poort %2) heeft het wachtwoord geweigerd.");
        QTest::newRow("no answer in time")
            << school << "silent"
            << ""
            << ""
            << cause("De server %1 (poort %2) heeft niet binnen de gestelde tijd geantwoord.");
        QTest::newRow("changed key")
            << school << "school"
            << ""
            << "changed key" << cause("De sleutel van de server %1 (poort %2) is geweigerd.");
        // The reason line carries no %1, so it is compared without being filled in at 550.
        QTest::newRow("port in letters")
            << school << QStringLiteral(u"tweeëntwintig") << ""
            << ""
            << cause("De poort van de server is geen geldig poortnummer (een getal van 1 tot "
                     "en met 65535).");
        // Declining the host key gives one notice without the general advice.
        QTest::newRow("no to the key question")
            << school << "school"
            << ""
            << "no"
            << "De verbinding is gestopt, omdat de sleutel van de server niet is vertrouwd.";
    }
    void failureSaysWhy()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QString, situation);
        QFETCH(QString, message);
        // "-d" turns on debug mode, whose extra boxes are checked at 565 and 569.
        Run run(QStringLiteral("-d"));
        // Only the wrong-password row carries its own password. All other rows use the real one.
        run.saveLocation(QStringLiteral("School"), *m_school,
                         password.isEmpty() ? m_school->password() : password);
        if (situation == QLatin1String("changed key")) {
            // The first connect stores the school's key, so the key presented after the switch
            // counts as changed.
            run.connect(QStringLiteral("School")); // the school's own key becomes known
            QVERIFY(run.program.list->isVisible());
            QTest::mouseClick(run.program.list->cmdTerug, Qt::LeftButton);
            m_school->setSwitch(QStringLiteral("ssh-other-hostkey"));
            // Clears the first connect's boxes, so the counts below see only the failing connect.
            run.boxes.boxes.clear();
        }
        const QString file = run.program.paths.ProfilesFolder + QStringLiteral("/School.ini");
        // Sets the row's server in the profile, while the location keeps its name.
        WriteIniValue(file, QStringLiteral("Servers"), QStringLiteral("S1"), server);
        // Declared at function scope so it keeps listening through the connect. It accepts at the
        // socket level but never sends a byte.
        QTcpServer silent;
        if (port == QLatin1String("silent")) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            port = QString::number(silent.serverPort());
        }
        // The probe only finds a free port. It stops listening when the block ends, leaving
        // nothing at that port.
        if (port == QLatin1String("closed")) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = QString::number(probe.serverPort()); // closed again below
        }
        // For "school" the saved location's port stays. Any other value is written as ServerPort.
        if (port != QLatin1String("school"))
            WriteIniValue(file, QStringLiteral("General"), QStringLiteral("ServerPort"), port);
        // The password was saved for the server and port the location names now.
        run.passwords.passwords.clear();
        run.passwords.put(PasswordKey(QStringLiteral("School"), server,
                                      ReadIniValue(file, QStringLiteral("General"),
                                                   QStringLiteral("ServerPort"))),
                          password.isEmpty() ? m_school->password() : password);
        if (situation == QLatin1String("no"))
            run.boxes.answers = {BoxAnswer::No};

        run.connect(QStringLiteral("School"));

        QVERIFY(run.idle());
        const QStringList messages = run.messages();
        QVERIFY2(!messages.isEmpty(), "no message");
        // %1 and %2 are filled with the server and the port the connect actually used.
        if (message.contains(QLatin1String("%1")))
            message = message.arg(server, QString::number(run.program.current.CurrentPort));
        QCOMPARE(messages.last(), message);
        // With a changed key a warning about the key comes first, and the reason follows it.
        if (situation == QLatin1String("changed key")) {
            QCOMPARE(messages.size(), 2);
            QVERIFY(
                messages.first().startsWith(QLatin1String("Let op: de sleutel van SSH-server")));
        } else {
            QCOMPARE(messages.size(), 1);
        }
        const auto& shown = run.boxes.boxes;
        if (situation == QLatin1String("no"))
            QCOMPARE(shown.last().icon, BoxIcon::Information);
        // Debug mode guesses at the password only when the server refused it, and then shows
        // libssh's own text.
        const bool passwordGuess = std::any_of(shown.cbegin(), shown.cend(), [](const auto& b) {
            return b.text.contains(QLatin1String("incorrect wachtwoord"));
        });
        QCOMPARE(passwordGuess, !password.isEmpty());
        // Debug boxes without an icon carry the libssh text after ": libssh: ".
        const bool libsshLine = std::any_of(shown.cbegin(), shown.cend(), [](const auto& b) {
            return b.icon == BoxIcon::None && b.text.contains(QLatin1String(": libssh: "));
        });
        QCOMPARE(libsshLine, !password.isEmpty());
    }

    void wrongPasswordIsAQuickFailureNamingThePassword()
    {
        Run run(QStringLiteral("-d"));
        // The saved password is refused, so the connect fails at the login.
        run.saveLocation(QStringLiteral("School"), *m_school, QStringLiteral("verkeerd"));
        run.connect(QStringLiteral("School"));
        QCOMPARE(run.messages().last(), refusedPassword(m_school->sshPort()));
        QVERIFY(run.idle());
        // The debug box names the password as a possible cause.
        QVERIFY(std::any_of(run.boxes.boxes.cbegin(), run.boxes.boxes.cend(), [](const auto& b) {
            return b.text.endsWith(
                QLatin1String("Kan geen contact krijgen met de school(web)server\r\nDit kan worden "
                              "veroorzaakt door een incorrect wachtwoord."));
        }));
    }

    void refusedPasswordIsTriedOncePerPress()
    {
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, QStringLiteral("verkeerd"));
        // The school keeps a count of logins in its state folder. A missing file reads as 0.
        const auto logins = [this] {
            QFile file(QDir(m_school->state()).filePath(QStringLiteral("logins")));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        const int before = logins();
        // Two presses, each expected to add exactly one login to the count taken before.
        for (int press = 1; press <= 2; ++press) {
            run.boxes.boxes.clear();
            run.connect(QStringLiteral("School"));
            QCOMPARE(run.messages().last(), refusedPassword(m_school->sshPort()));
            QVERIFY(run.idle());
            // The connect restarts the forward up to ten times; the server sees one login.
            QTRY_COMPARE(logins(), before + press);
        }
    }

    void slowFailureNamesTheServer()
    {
        // Sessions are dropped, so the request gets no answer.
        m_school->setSwitch(QStringLiteral("ssh-drop-sessions"));
        Run run(QStringLiteral("-d"));
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        // The request seems to take 12 seconds.
        QObject::connect(&run.program.channel->Inet1, &WebRequest::StateChanged, [&](qint16 s) {
            if (s == WebRequest::Connecting)
                run.clock.advance(12000);
        });
        run.connect(QStringLiteral("School"));
        // The user still sees only the general advice.
        QCOMPARE(run.messages().last(), failureText);
        // The debug text for a slow failure points at the server address or its reachability
        // instead of the password.
        QVERIFY(std::any_of(run.boxes.boxes.cbegin(), run.boxes.boxes.cend(), [](const auto& b) {
            return b.text.endsWith(QLatin1String("incorrect serveradres of doordat de server "
                                                 "niet bereikbaar is."));
        }));
    }

    void webPortTakenMeanwhileMovesOn()
    {
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        // Another program takes the web port after the socket table was read.
        const quint16 chosen = run.program.ports->PHPpoort;
        QTcpServer squatter;
        // Binding the same port on localhost makes it busy when the forward tries to listen there.
        QVERIFY(squatter.listen(QHostAddress::LocalHost, chosen));
        run.connect(QStringLiteral("School"));
        // The messages are printed on failure to show why the list did not come up.
        QVERIFY2(run.program.list->isVisible(), qPrintable(run.messages().join(QLatin1Char('|'))));
        // The web port must move off the taken one and must not collide with the desktop port.
        QVERIFY(run.program.ports->PHPpoort != chosen);
        QVERIFY(run.program.ports->PHPpoort != run.program.ports->PCpoort);
        QCOMPARE(run.program.tunnels->WebTunnel().ListeningPort(), run.program.ports->PHPpoort);
        // Nothing connected to the squatter, so no request reached the other program.
        QVERIFY(!squatter.waitForNewConnection(0));
        QVERIFY(!squatter.hasPendingConnections());
    }

    void testSwitchUsesTheTestScripts()
    {
        // The switch is under "test/", so it affects only the school's test scripts.
        m_school->setSwitch(QStringLiteral("test/test-answer"), "off,Alleen de testset");
        {
            Run run;
            run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
            run.connect(QStringLiteral("School"));
            QVERIFY(run.messages().isEmpty());
        }
        // "-a" makes the program use the test scripts, so the switch's answer shows.
        Run run(QStringLiteral("-a"));
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        run.connect(QStringLiteral("School"));
        QCOMPARE(run.messages(), QStringList{QStringLiteral("Alleen de testset")});
    }

    void sluitenStopsBothForwardsAndEnds()
    {
        Run run;
        run.saveLocation(QStringLiteral("School"), *m_school, m_school->password());
        run.connect(QStringLiteral("School"));
        QVERIFY(run.program.list->isVisible());
        QVERIFY(run.program.tunnels->WebTunnel().IsListening());
        // cmdAnnuleren on the list window ends the program.
        QTest::mouseClick(run.program.list->cmdAnnuleren, Qt::LeftButton);
        QVERIFY(run.ended);
        // The web forward has stopped listening once the program ends.
        QVERIFY(!run.program.tunnels->WebTunnel().IsListening());
    }

private:
    // Owned by the test class and created in initTestCase. Every test reaches the school through
    // it.
    std::unique_ptr<SchoolSim> m_school;
};

// QTEST_MAIN creates the application object the widgets need and runs the slots in order. The moc
// include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(tst_Connect)
#include "tst_connect.moc"
