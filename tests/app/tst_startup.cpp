/*
 * Tests the startup of the program, from argument parsing to the first shown windows and the
 * shutdown. The Run helper builds a Werkplekpoort on fake boxes, clock and password store plus a
 * real TCP table, calls Init and waits for its started signal. Some tests start the built binary
 * as a separate process, with a chosen data folder and either the offscreen platform or no
 * display, and check its exit code, output and files. Others drive the windows in process: the
 * location list, the options editor, the help window, the socket window, the forwards and the
 * update check that holds back the rest of the startup.
 */
#include "../update/fakexdgopen.h"
#include "../update/testsigner.h"
#include "../update/vendorserver.h"
#include "app/commandline.h"
#include "app/frmconnectpclist.h"
#include "app/werkplekpoort.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakepasswordstore.h"
#include "help/helpwindowowner.h"
#include "platform/program.h"
#include "platform/tcptable.h"
#include "settings/frmoptions.h"
#include "settings/ini.h"
#include "ssh/sshtunnel.h"
#include "takeover/frmconnectrdp.h"
#include "tunnel/frmsockets.h"
#include "tunnel/portstate.h"
#include "update/dlgversioncheck.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <sys/stat.h>

namespace
{

// Builds and starts one program on fakes; a test reads started, ended and the fakes afterwards.
struct Run {
    explicit Run(const QString& dataFolder, const QString& commandLine = QString(),
                 const QString& dataFolderNotice = QString())
        : program({boxes, clock, passwords, *table}, dataFolder, dataFolderNotice)
    {
        program.endProgram = [this] { ++ended; };
        QSignalSpy startup(&program, &Werkplekpoort::started);
        // The started signal may already have come during Init, so the spy's count is checked
        // before waiting for it.
        started = program.Init(commandLine) && (startup.count() == 1 || startup.wait());
    }
    FakeMessageBoxes boxes;
    FakeClock clock;
    FakePasswordStore passwords;
    // Declared before program, and members are built in declaration order, so the fakes and the
    // table exist when program is built from them.
    std::unique_ptr<TcpTable> table = createTcpTable();
    Werkplekpoort program;
    bool started = false;
    // Counts calls of endProgram, which the tests use as the sign that the program ended.
    int ended = 0;
};

/// Starts the forward's listener on a free port (no server is needed for that).
bool startListening(SshTunnel& tunnel)
{
    // Binding to port zero lets the system pick a free port; the probe is closed again so the
    // tunnel can listen there.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return false;
    const quint16 port = probe.serverPort();
    probe.close();
    return tunnel.StartListening(port);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which then fails the comparison with the
    // expected contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Starts the built program with its data in dataFolder: offscreen, or without any display.
void startBuiltProgram(QProcess& program, const QStringList& arguments, const QString& dataFolder,
                       bool display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Any inherited display settings are removed, so without the offscreen platform the program
    // has no display at all.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The data folder comes from WERKPLEKPOORT_HOME, so the test's temporary folder is used
    // instead of the user's own.
    env.insert(QStringLiteral("WERKPLEKPOORT_HOME"), dataFolder);
    program.setProcessEnvironment(env);
    // The binary is looked up below the build folder given in WPP_BINARY_DIR.
    program.start(qEnvironmentVariable("WPP_BINARY_DIR") + QStringLiteral("/src/app/werkplekpoort"),
                  arguments);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Replacing the pointer removes the previous temporary folder, so each test function runs
        // with its own empty XDG_RUNTIME_DIR.
        m_runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("debugmode");
        QTest::addColumn<QString>("altPath");
        // Only the exact tokens -d and -a count, wherever they stand and however many spaces
        // surround them; -a gives the alternative path test/.
        QTest::newRow("none") << "" << false << "";
        QTest::newRow("-d -a") << "-d -a" << true << "test/";
        QTest::newRow("-d between double spaces") << "  -d  " << true << "";
        QTest::newRow("capital -D") << "-D" << false << "";
        QTest::newRow("slash d") << "/d" << false << "";
        QTest::newRow("-da is no switch") << "-da" << false << "";
        QTest::newRow("-a only") << "x -a" << false << "test/";
    }
    void commandLine()
    {
        QFETCH(QString, arguments);
        const CommandLine parsed = ParseCommandLine(arguments);
        QTEST(parsed.debugmode, "debugmode");
        QTEST(parsed.altPath, "altPath");
    }

    // Each row gives the argument list, the expected action as an int, the --check location and
    // the warning line.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("warning");
        // The enum is stored as an int so it fits a test column without registering a metatype.
        const int run = int(Request::Action::Run);
        const int usage = int(Request::Action::UsageError);
        QTest::newRow("none") << QStringList() << run << ""
                              << "";
        QTest::newRow("-d -a") << QStringList{"-d", "-a"} << run << ""
                               << "";
        QTest::newRow("--help") << QStringList{"--help"} << int(Request::Action::Help) << ""
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << int(Request::Action::Help) << ""
                            << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << int(Request::Action::Version) << ""
            << "";
        QTest::newRow("--check") << QStringList{"--check", "Demo school"}
                                 << int(Request::Action::Check) << "Demo school"
                                 << "";
        // --check needs exactly one location name that is not blank; a missing or blank name is a
        // usage error.
        QTest::newRow("--check without location") << QStringList{"--check"} << usage << ""
                                                  << "";
        QTest::newRow("--check with an empty name") << QStringList{"--check", " "} << usage << ""
                                                    << "";
        // --help and --check must stand alone: another argument beside them, before or after, is a
        // usage error.
        QTest::newRow("--help with more") << QStringList{"--help", "-d"} << usage << ""
                                          << "";
        QTest::newRow("--check after -d") << QStringList{"-d", "--check", "School"} << usage << ""
                                          << "";
        // Anything else is passed over, as the switches of the command line always were.
        QTest::newRow("a word") << QStringList{"x", "-a"} << run << ""
                                << "onbekend argument genegeerd: x";
        QTest::newRow("capital -D") << QStringList{"-D"} << run << ""
                                    << "onbekend argument genegeerd: -D";
        // With more than one unknown argument the warning uses the plural wording and lists them
        // in order, leaving out the known -d.
        QTest::newRow("unknown options beside -d")
            << QStringList{"--verbose", "-d", "-da"} << run << ""
            << "onbekende argumenten genegeerd: --verbose -da";
    }
    void arguments()
    {
        QFETCH(QStringList, arguments);
        const Request request = ParseArguments(arguments);
        QTEST(int(request.action), "action");
        QTEST(request.location, "location");
        QTEST(request.warning, "warning");
        // A problem text is present for a usage error and absent for every other action.
        QCOMPARE(request.problem.isEmpty(), request.action != Request::Action::UsageError);
    }

    // The built program, decided before any window: what it prints and its exit code.
    void programExitCodes_data()
    {
        // The exit code is 0 for --help and --version, 2 for a usage error and 1 when no display
        // is available.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << false << 0
                                << "--check \"<locatie>\" verbindt zonder venster"
                                << "";
        QTest::newRow("--version") << QStringList{"--version"} << false << 0
                                   << QStringLiteral("Werkplekpoort %1.%2\n")
                                          .arg(Program::VersionMajor)
                                          .arg(Program::VersionMinor)
                                   << "";
        QTest::newRow("--check with more")
            << QStringList{"--check", "School", "-d"} << true << 2 << ""
            << "werkplekpoort: --check verwacht de naam van één opgeslagen locatie.\n\n"
               "Gebruik: werkplekpoort";
        QTest::newRow("--help after -d") << QStringList{"-d", "--help"} << true << 2 << ""
                                         << "werkplekpoort: --help staat alleen.\n\nGebruik:";
        QTest::newRow("no display") << QStringList() << false << 1 << ""
                                    << "Werkplekpoort kan geen venster tonen: er is geen "
                                       "beeldscherm (DISPLAY en WAYLAND_DISPLAY zijn leeg).\n";
        QTest::newRow("no display, -d") << QStringList{"-d"} << false << 1 << ""
                                        << "Werkplekpoort kan geen venster tonen";
    }
    void programExitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir data;
        QProcess program;
        startBuiltProgram(program, arguments, data.path(), display);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString complained = QString::fromLocal8Bit(program.readAllStandardError());
        // An empty expected text means the stream must be empty; otherwise standard output must
        // contain it and standard error must start with it.
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.contains(out), qPrintable(printed));
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err),
                 qPrintable(complained));
        if (!display && exitCode == 1)
            QCOMPARE(complained.count(QLatin1Char('\n')), 1); // one line
        // Nothing was started: no settings were written.
        QVERIFY(QDir(data.path()).isEmpty());
    }

    // An unknown argument changes nothing: the program starts, after one warning line.
    void unknownArgumentStartsTheProgram()
    {
        // -D is not a known switch, so the program should start normally after printing one
        // warning line.
        QTemporaryDir data;
        QProcess program;
        startBuiltProgram(program, {QStringLiteral("-D")}, data.path(), true);
        // The guard kills the still running program whenever the test leaves, also after a failed
        // check.
        const auto stop = qScopeGuard([&program] {
            program.kill();
            program.waitForFinished(10000);
        });
        // The port choice, the last stage of the startup, writes the settings file.
        const QString settings = data.filePath(QStringLiteral("settings.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(settings), 30000);
        QCOMPARE(program.state(), QProcess::Running);
        // The settings file holds only the default tunnel port, with CRLF line ends.
        QCOMPARE(readAll(settings), QByteArray("[General]\r\nTunnel=40000\r\n"));
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
                 QStringLiteral("werkplekpoort: onbekend argument genegeerd: -D\n"));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    void firstStartInAnEmptyFolder()
    {
        QTemporaryDir data;
        Run run(data.path());
        QVERIFY(run.started);
        // The first start in an empty folder creates MyPlaces and a settings file holding the
        // default tunnel port 40000.
        QVERIFY(QFileInfo(data.filePath(QStringLiteral("MyPlaces"))).isDir());
        QCOMPARE(readAll(data.filePath(QStringLiteral("settings.ini"))),
                 QByteArray("[General]\r\nTunnel=40000\r\n"));
        QCOMPARE(run.program.main.cboProfiles->count(), 0);
        QCOMPARE(run.program.main.cboProfiles->currentText(), QString());
        QVERIFY(run.boxes.boxes.isEmpty());
        // Both ports are free in the table just read, the web port above the desktop port.
        const PortState& sockets = *run.program.ports;
        QVERIFY(sockets.PCpoort >= 40000);
        QVERIFY(sockets.PHPpoort > sockets.PCpoort);
        // portInList is asked about each chosen port, and both must be free.
        QVERIFY(!sockets.portInList(sockets.PCpoort));
        QVERIFY(!sockets.portInList(sockets.PHPpoort));
    }

    // The main window is drawn before the roads are built; a press before they are there
    // does nothing, and started() follows the first frame.
    void mainWindowComesBeforeTheRoads()
    {
        QTemporaryDir data;
        FakeMessageBoxes boxes;
        FakeClock clock;
        FakePasswordStore passwords;
        std::unique_ptr<TcpTable> table = createTcpTable();
        // Built by hand instead of with Run, so the state can be checked between Init and the
        // started signal.
        Werkplekpoort program({boxes, clock, passwords, *table}, data.path());
        program.endProgram = [] {};
        QSignalSpy started(&program, &Werkplekpoort::started);

        QVERIFY(program.Init(QString()));
        QVERIFY(program.main.isVisible());
        // Right after Init the main window is shown while the port state, the list window and the
        // takeover part do not exist yet.
        QVERIFY(!program.ports && !program.list && !program.takeOver);
        QCOMPARE(started.count(), 0);
        // Both presses come before the started signal; the checks below show that they opened no
        // socket window and showed no box.
        program.main.cmdVerbindingMaken->click();
        QTest::mouseDClick(program.main.Image2, Qt::LeftButton);

        QVERIFY(started.wait());
        QVERIFY(program.ports && program.list && program.flow && program.takeOver);
        // The socket window is made only on demand, so the early double click on Image2 did not
        // create it.
        QVERIFY(!program.sockets);
        QVERIFY(boxes.boxes.isEmpty());
        // The list window is placed at the position of the main window.
        QCOMPARE(program.list->pos(), program.main.pos());
    }

    // Why a portable folder was passed over is told once, at the startup.
    void dataFolderNoticeIsShown()
    {
        QTemporaryDir data;
        const QString notice = QStringLiteral("De map /media/stick wordt niet gebruikt voor de "
                                              "instellingen: anderen mogen de map wijzigen.");
        // The third argument is the notice about the passed over data folder, shown once as a
        // warning box after the startup.
        Run run(data.path(), QString(), notice);
        QVERIFY(run.started);
        QCOMPARE(run.boxes.boxes.size(), 1);
        QCOMPARE(run.boxes.boxes[0].text, notice);
        QCOMPARE(run.boxes.boxes[0].title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(run.boxes.boxes[0].icon, BoxIcon::Warning);
        QVERIFY(run.program.main.isVisible());
    }

    // The real program beside a settings.ini that others may change keeps its data with the
    // user and says which folder it passed over (--check writes it to standard error).
    void portableCopyOfOthersIsPassedOver()
    {
        QTemporaryDir stick;
        QTemporaryDir home;
        // A copy of the built binary in a temporary folder, with a settings file beside it.
        const QString copy = stick.filePath(QStringLiteral("werkplekpoort"));
        QVERIFY(QFile::copy(qEnvironmentVariable("WPP_BINARY_DIR") +
                                QStringLiteral("/src/app/werkplekpoort"),
                            copy));
        WriteIniValue(stick.filePath(QStringLiteral("settings.ini")), QStringLiteral("General"),
                      QStringLiteral("RdpClient"), QStringLiteral("/tmp/iets"));
        // The folder becomes writable by its group, so others may change it and the program must
        // not use it for its data.
        QVERIFY(QFile::setPermissions(stick.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadGroup |
                                                        QFile::WriteGroup | QFile::ExeGroup));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without WERKPLEKPOORT_HOME the program picks its data folder itself; XDG_CONFIG_HOME
        // points the user's folder at a temporary one.
        env.remove(QStringLiteral("WERKPLEKPOORT_HOME"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(copy, {QStringLiteral("--check"), QStringLiteral("Nergens")});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 2); // no such location in the user's folder
        const QString complained = QString::fromLocal8Bit(program.readAllStandardError());
        // The notice names the folder that was passed over and comes first on standard error,
        // before the complaint about the location.
        QVERIFY2(complained.startsWith(QStringLiteral("De map ") + stick.path() +
                                       QStringLiteral(" wordt niet gebruikt voor de "
                                                      "instellingen: anderen mogen de map "
                                                      "wijzigen.\n")),
                 qPrintable(complained));
        // The data folder was made under XDG_CONFIG_HOME, and no MyPlaces was made beside the
        // copy.
        QVERIFY(QFileInfo(home.filePath(QStringLiteral("Zelvo/Werkplekpoort"))).isDir());
        QVERIFY(!QFileInfo(stick.filePath(QStringLiteral("MyPlaces"))).exists());
    }

    void dataFolderModes_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("made by the program: private") << false;
        QTest::newRow("existing folder and settings.ini keep their modes") << true;
    }

    void dataFolderModes()
    {
        QFETCH(bool, existing);
        QTemporaryDir parent;
        const QString data = parent.filePath(QStringLiteral("Werkplekpoort"));
        const QString settings = data + QStringLiteral("/settings.ini");
        // Mode 755 for the folder and 644 for the file: readable by everyone and writable only by
        // the owner.
        const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther;
        const QFile::Permissions sharedFile =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (existing) {
            QVERIFY(QDir().mkpath(data));
            QVERIFY(QFile::setPermissions(data, shared));
            WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("LastServer"),
                          QString());
            QVERIFY(QFile::setPermissions(settings, sharedFile));
        }
        ::umask(022); // a common umask, which alone would let others read new files
        Run run(data);
        QVERIFY(run.started);
        // The mask keeps the owner, group and other bits and drops the bits for the current user;
        // a private folder gives 0x7000, the shared folder 0x7055.
        const auto mode = [](const QString& path) { return QFile::permissions(path) & 0x7077; };
        const QFile::Permissions privateFolder =
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // A folder that existed keeps its mode, while MyPlaces is private even inside a shared
        // folder.
        QCOMPARE(mode(data), existing ? shared : privateFolder);
        QCOMPARE(mode(data + QStringLiteral("/MyPlaces")), privateFolder);
        QVERIFY(readAll(settings).contains("Tunnel=40000"));
        // A settings file the program made is 600; an existing one keeps its 644 while the tunnel
        // port is written into it.
        QCOMPARE(mode(settings), existing ? sharedFile : QFile::ReadOwner | QFile::WriteOwner);
    }

    void secondInstanceIsRefused()
    {
        QTemporaryDir data;
        Run first(data.path());
        QVERIFY(first.started);
        // A different data folder for the second run shows that the refusal does not depend on the
        // folder.
        QTemporaryDir otherData; // the lock is per user, not per folder
        Run second(otherData.path());
        QVERIFY(!second.started);
        QCOMPARE(second.boxes.boxes.size(), 1);
        QCOMPARE(
            second.boxes.boxes[0].text,
            QStringLiteral("Er is al een Werkplekpoort actief.\r\nKlik op OK om af te sluiten."));
        QCOMPARE(second.boxes.boxes[0].title, QStringLiteral("Tweede Werkplekpoort."));
        QCOMPARE(second.boxes.boxes[0].icon, BoxIcon::Warning);
        // The refused copy never reaches the port choice, so it writes no settings file.
        QVERIFY(!QFile::exists(otherData.filePath(QStringLiteral("settings.ini"))));
        QVERIFY(first.boxes.boxes.isEmpty()); // the first copy is unaffected
    }

    void locationsAndLastServerAreShown()
    {
        QTemporaryDir data;
        QDir(data.path()).mkpath(QStringLiteral("MyPlaces"));
        // Only .ini files are listed, in either letter case and without their extension; notes.txt
        // is left out.
        for (const char* name : {"thuis.INI", "School.ini", "notes.txt"}) {
            QFile file(data.filePath(QStringLiteral("MyPlaces/") + QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString settings = data.filePath(QStringLiteral("settings.ini"));
        WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("LastServer"),
                      QStringLiteral("Verdwenen"));
        // A stored tunnel port is the lowest port the port choice starts from.
        WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("Tunnel"),
                      QStringLiteral("40010"));
        Run run(data.path());
        const QComboBox* profiles = run.program.main.cboProfiles;
        QCOMPARE(profiles->count(), 2);
        QCOMPARE(profiles->itemText(0), QStringLiteral("School"));
        QCOMPARE(profiles->itemText(1), QStringLiteral("thuis"));
        // The last server is shown as edit text although no such location file exists.
        QCOMPARE(profiles->currentText(), QStringLiteral("Verdwenen")); // shown as typed
        QVERIFY(run.program.ports->PCpoort >= 40010);
        // The stored value stays as it was.
        QCOMPARE(ReadIniValue(settings, QStringLiteral("General"), QStringLiteral("Tunnel")),
                 QStringLiteral("40010"));
    }

    void optionsKeepTheLocationListUpToDate()
    {
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("MyPlaces")));
        // One location, School, with one server entry, so the editor can remove it.
        WriteIniValue(data.filePath(QStringLiteral("MyPlaces/School.ini")),
                      QStringLiteral("Servers"), QStringLiteral("S1"), QStringLiteral("s"));
        Run run(data.path());
        QVERIFY(run.started);
        QComboBox& profiles = *run.program.main.cboProfiles;
        // School is in the combo box when the editor opens.
        profiles.setEditText(QStringLiteral("School"));

        bool done = false;
        // Runs once the editor is open: remove School, then save Thuis.
        QTimer::singleShot(0, &run.program, [&] {
            auto* editor = run.program.main.findChild<frmOptions*>();
            QVERIFY(editor);
            const auto closeAnyway = qScopeGuard([editor] {
                if (editor->isVisible())
                    editor->done(QDialog::Rejected);
            });
            QTRY_VERIFY(editor->cmdVerwijderen->isEnabled() && editor->cmdOpslaan->isEnabled());
            editor->cmdVerwijderen->click();
            // Removing the location clears the main window's text while the editor is open,
            // although the list still holds School.
            QTRY_COMPARE(profiles.currentText(), QString());
            QCOMPARE(profiles.count(), 1); // the list follows when the editor closes
            QTRY_VERIFY(editor->cmdOpslaan->isEnabled());
            editor->cboEditProfiles->setEditText(QStringLiteral("Thuis"));
            editor->txtServer->setText(QStringLiteral("ssh.thuis.nl"));
            editor->cmdOpslaan->click();
            QTRY_VERIFY(!editor->isVisible());
            done = true;
        });
        // Clicking Options opens the editor in which the queued lambda runs.
        QTest::mouseClick(run.program.main.cmdOptions, Qt::LeftButton);
        QTRY_VERIFY(done);
        QCOMPARE(profiles.count(), 1);
        QCOMPARE(profiles.itemText(0), QStringLiteral("Thuis"));
        QCOMPARE(profiles.currentText(), QStringLiteral("Thuis"));
        // Only the removal's question was shown as a box; saving showed none.
        QCOMPARE(run.boxes.boxes.size(), 1); // the removal's question
    }

    void focusAfterOptions_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("focus");
        // After saving, the focus goes to the connect button; after closing with Sluiten it
        // returns to the Options button.
        QTest::newRow("Opslaan") << true << QStringLiteral("cmdVerbindingMaken");
        QTest::newRow("Sluiten") << false << QStringLiteral("cmdOptions");
    }

    void focusAfterOptions()
    {
        QFETCH(bool, save);
        QFETCH(QString, focus);
        QTemporaryDir data;
        Run run(data.path());
        QVERIFY(run.started);
        frmConnectPCList& main = run.program.main;
        main.activateWindow();
        // The main window must be active before the focus can be compared after the editor closes.
        QVERIFY(QTest::qWaitForWindowActive(&main));

        bool done = false;
        QTimer::singleShot(0, &run.program, [&] {
            auto* editor = main.findChild<frmOptions*>();
            QVERIFY(editor);
            const auto closeAnyway = qScopeGuard([editor] {
                if (editor->isVisible())
                    editor->done(QDialog::Rejected);
            });
            QTRY_VERIFY(editor->cmdOpslaan->isEnabled());
            if (save) {
                editor->cboEditProfiles->setEditText(QStringLiteral("Thuis"));
                editor->txtServer->setText(QStringLiteral("ssh.thuis.nl"));
                editor->cmdOpslaan->click();
            } else {
                editor->cmdSluiten->click();
            }
            QTRY_VERIFY(!editor->isVisible());
            done = true;
        });
        main.cmdOptions->setFocus();
        // Return on the focused Options button opens the editor as a click would.
        QTest::keyClick(main.cmdOptions, Qt::Key_Return);
        QTRY_VERIFY(done);
        // The window system gives the main window back its activation.
        main.activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), main.findChild<QWidget*>(focus));
    }

    void usedTunnelPortIsPassedButNotStored()
    {
        QTemporaryDir data;
        QTcpServer other;
        // A listener on a port the system picked, so that port is in use when the program starts.
        QVERIFY(other.listen(QHostAddress::LocalHost));
        const quint16 used = other.serverPort();
        WriteIniValue(data.filePath(QStringLiteral("settings.ini")), QStringLiteral("General"),
                      QStringLiteral("Tunnel"), QString::number(used));
        Run run(data.path());
        // The used port is passed over for a higher one.
        QVERIFY(run.program.ports->PCpoort > used);
        QCOMPARE(ReadIniValue(data.filePath(QStringLiteral("settings.ini")),
                              QStringLiteral("General"), QStringLiteral("Tunnel")),
                 QString::number(used));
    }

    void mainWindowLayout()
    {
        QTemporaryDir data;
        Run run(data.path());
        const frmConnectPCList& main = run.program.main;
        QCOMPARE(main.windowTitle(), QStringLiteral("Zelvo Werkplekpoort"));
        // The window's size and the geometry of its controls are fixed to these numbers.
        QCOMPARE(main.size(), QSize(423, 159));
        QCOMPARE(main.cmdVerbindingMaken->geometry(), QRect(320, 87, 97, 22));
        QVERIFY(main.cmdVerbindingMaken->isDefault());
        QCOMPARE(main.cboProfiles->geometry(), QRect(56, 88, 257, 21));
        QVERIFY(main.cboProfiles->isEditable());
        // A bar of 65 steps, moved by a 250 ms timer that does not run until a search starts.
        QCOMPARE(main.SearchProgressBar->maximum(), 65);
        QCOMPARE(main.SearchProgressTimer.interval(), 250);
        QVERIFY(!main.SearchProgressTimer.isActive());
        QVERIFY(main.imgGreen->isHidden());
        QVERIFY(main.fraBezig->isHidden());
        // Each named control must exist as a child with that object name.
        for (const char* name :
             {"imgNormal", "imgGreen", "Image2", "lblLocatie", "cboProfiles", "fraBezig",
              "cmdVerbindingMaken", "SearchProgressBar", "cmdHelp", "cmdOptions", "cmdSluiten"})
            QVERIFY2(main.findChild<QWidget*>(QLatin1String(name)), name);
    }

    // The green banner is read only when it is first shown; the normal one with its window.
    void bannersAreReadWhenSeen()
    {
        frmConnectPCList main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(!main.imgNormal->pixmap().isNull());
        // The green banner has no image until it is shown; the normal one has its image once the
        // window is on screen.
        QVERIFY(main.imgGreen->pixmap().isNull());
        main.imgGreen->show();
        // The loaded green image is 423 by 71 device independent pixels, the width of the window.
        QCOMPARE(main.imgGreen->pixmap().deviceIndependentSize().toSize(), QSize(423, 71));
    }

    void progressBarFillsAndStays()
    {
        frmConnectPCList main;
        main.SearchProgressBar->setValue(1);
        // Starting at 1, 64 ticks bring the bar to its maximum of 65.
        for (int tick = 0; tick < 64; ++tick)
            main.SearchProgressTimer_Timer();
        QCOMPARE(main.SearchProgressBar->value(), 65);
        // A tick at the maximum leaves the bar at 65.
        main.SearchProgressTimer_Timer();
        QCOMPARE(main.SearchProgressBar->value(), 65);
    }

    void escAndSluitenStopBothForwardsAndEnd_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("Sluiten") << "Sluiten";
        QTest::newRow("Esc") << "Esc";
        // Enter presses the focused button, not the default "Verbinden".
        QTest::newRow("Enter on Sluiten") << "Enter";
    }
    void escAndSluitenStopBothForwardsAndEnd()
    {
        QFETCH(QString, road);
        QTemporaryDir data;
        Run run(data.path());
        QVERIFY(QTest::qWaitForWindowExposed(&run.program.main));
        // A forward that listens must be stopped by the shutdown.
        SshTunnel& web = run.program.tunnels->WebTunnel();
        QVERIFY(startListening(web));
        if (road == "Esc") {
            QTest::keyClick(&run.program.main, Qt::Key_Escape);
        } else if (road == "Enter") {
            run.program.main.cmdSluiten->setFocus();
            // Return on the focused Sluiten button presses it, not the default connect button.
            QTest::keyClick(run.program.main.cmdSluiten, Qt::Key_Return);
        } else {
            QTest::mouseClick(run.program.main.cmdSluiten, Qt::LeftButton);
        }
        QCOMPARE(run.ended, 1);
        QVERIFY(run.boxes.boxes.isEmpty()); // no connect was started
        // After the shutdown endProgram was called once, no box was shown, the forward stopped
        // listening and the main window was hidden.
        QVERIFY(!web.IsListening());
        QVERIFY(!run.program.main.isVisible());
    }

    void listWindowCloseBoxEndsWithoutStoppingForwards()
    {
        QTemporaryDir data;
        Run run(data.path());
        SshTunnel& web = run.program.tunnels->WebTunnel();
        QVERIFY(startListening(web));
        run.program.list->show();
        // Closing the list window ends the program but leaves the forward listening.
        run.program.list->close();
        QCOMPARE(run.ended, 1);
        QVERIFY(web.IsListening());
        // The test stops the forward itself, as the program did not.
        web.CloseAll(1000);
    }

    void bothHelpButtonsShowTheOneHelpWindow()
    {
        QTemporaryDir data;
        Run run(data.path());
        QTest::mouseClick(run.program.main.cmdHelp, Qt::LeftButton);
        // The help window belongs to a single owner shared by the main window and the list window.
        frmHelp* window = run.program.help->window();
        QVERIFY(window && window->isVisible());
        QTest::mouseClick(run.program.list->cmdHelp, Qt::LeftButton);
        // The list window's help button shows the same window instead of a second one.
        QCOMPARE(run.program.help->window(), window);
        window->close();
    }

    void updateCheckDecidesHowStartupGoesOn_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("Later installeren") << "btnClose" << true;
        QTest::newRow("Nu installeren") << "btnDownload" << false;
    }
    void updateCheckDecidesHowStartupGoesOn()
    {
        QFETCH(QString, button);
        QFETCH(bool, goesOn);
        VendorServer vendor;
        QVERIFY(vendor.isReady());
        // A four-byte header followed by 1020 filler bytes, 1024 bytes in all.
        const QByteArray update = "PK\x03\x04" + QByteArray(1020, 'z');
        const TestSigner signer;
        vendor.put(QStringLiteral("wp.zip"), update);
        // The version file announces version 2.9 with a link to the package and a signature over
        // the version and the package bytes.
        vendor.put(QStringLiteral("docs/Downloads/wp_update"),
                   "versie=2.9\nlink=" + vendor.url(QStringLiteral("/wp.zip")).toUtf8() +
                       "\nsignature=" + signer.signUpdate(QStringLiteral("2.9"), update) + "\n");
        // Records the files handed to xdg-open instead of opening them.
        FakeXdgOpen xdgOpen;
        QTemporaryDir data;
        // VendorUrl points the update check at the local test server.
        WriteIniValue(data.filePath(QStringLiteral("settings.ini")), QStringLiteral("General"),
                      QStringLiteral("VendorUrl"), vendor.base());
        FakeMessageBoxes boxes;
        FakeClock clock;
        FakePasswordStore passwords;
        std::unique_ptr<TcpTable> table = createTcpTable();
        Werkplekpoort program({boxes, clock, passwords, *table}, data.path());
        // The signer's public key makes the test signature verify.
        program.updateSigningKey = signer.publicKey();
        int ended = 0;
        program.endProgram = [&ended] { ++ended; };
        QSignalSpy started(&program, &Werkplekpoort::started);

        QVERIFY(program.Init(QString()));
        // The check runs; the rest of the startup waits for its result.
        QVERIFY(!program.ports);
        QVERIFY(!program.main.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(program.versionCheck->isVisible(), 10000);
        QVERIFY(!program.ports);
        // Each row presses one button of the version check dialog by its object name.
        program.versionCheck->findChild<QPushButton*>(button)->click();

        if (goesOn) {
            // The main window at once, from the button; the roads after its first frame.
            QVERIFY(program.main.isVisible());
            QVERIFY(started.count() == 1 || started.wait());
            QVERIFY(program.ports && program.list);
            QCOMPARE(ended, 0);
        } else {
            // Choosing to install ends the program without a start or a main window, after handing
            // one file to xdg-open.
            QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 10000);
            QCOMPARE(started.count(), 0);
            QVERIFY(!program.main.isVisible());
            QVERIFY(!program.ports);
            const QStringList opened = xdgOpen.opened();
            QCOMPARE(opened.size(), 1);
            // The opened file's name minus its last four characters, the name the download
            // reserved, is no longer there.
            QVERIFY(!QFile::exists(opened.first().chopped(4))); // the name it reserved
            QFile::remove(opened.first());
        }
        QVERIFY(!program.versionCheck->isVisible());
        QVERIFY(boxes.boxes.isEmpty());
    }

    void hotSpotShowsTheSocketWindow()
    {
        QTemporaryDir data;
        Run run(data.path());
        // The socket window may not exist yet; if it does, it is hidden.
        QVERIFY(!run.program.sockets || !run.program.sockets->isVisible());
        // A double click on Image2 shows the socket window, making it when needed.
        QTest::mouseDClick(run.program.main.Image2, Qt::LeftButton);
        QVERIFY(run.program.sockets->isVisible());
    }

private:
    // The runtime folder of the current test function, replaced in each init.
    std::unique_ptr<QTemporaryDir> m_runtime;
};

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
