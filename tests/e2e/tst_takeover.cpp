// "Overnemen" from the workstation list to a remote desktop, against the test school with
// real remote desktops: the real magic packet, the wake-up monitor, the desktop forward
// through the real SSH server and the real FreeRDP client on a display of the test's own.

#include "freerdpclients.h"
#include "platform/program.h"
#include "programrun.h"
#include "requestlog.h"
#include "school/schoolchannel.h"
#include "shell/qtmessageboxes.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "takeover/dlgwakeup.h"
#include "takeover/frmrdplogin.h"
#include "takeover/pclistrefresh.h"
#include "takeover/remotedesktop.h"
#include "takeover/remotedesktoplauncher.h"
#include "testdisplay.h"
#include "tunnel/localports.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnels.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QString refused = QStringLiteral("Het werkstation staat uit en kan niet worden aangezet.");
const QString certificateQuestion = QStringLiteral("Vingerafdruk (SHA-256) van zijn certificaat");

struct ClientProcess {
    pid_t pid = 0;
    QStringList arguments;
};

/// The remote desktop clients this test process started. The program starts its client
/// detached (a double fork), so the test makes itself the subreaper of its descendants:
/// an orphaned client becomes its child, is found by its parent pid and stopped by its
/// own pid and process group, never by name.
class OwnClients
{
public:
    static bool adopt() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

    static QList<ClientProcess> list()
    {
        QList<ClientProcess> clients;
        const QStringList names = ClientProgramNames();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number || parentOf(pid) != ::getpid())
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            QStringList arguments = QString::fromLocal8Bit(cmdline.readAll())
                                        .split(QLatin1Char('\0'), Qt::SkipEmptyParts);
            if (arguments.isEmpty() || !names.contains(QFileInfo(arguments.first()).fileName()))
                continue;
            arguments.removeFirst();
            clients.append({pid, arguments});
        }
        return clients;
    }

    /// The client started since before was taken. The double fork makes it ours only
    /// once its middle process ended and it has run the client, so this waits a while.
    static ClientProcess newOne(const QList<ClientProcess>& before)
    {
        ClientProcess found;
        (void)QTest::qWaitFor(
            [&] {
                for (const ClientProcess& client : list()) {
                    if (std::none_of(before.cbegin(), before.cend(), [&](const ClientProcess& old) {
                            return old.pid == client.pid;
                        })) {
                        found = client;
                        return true;
                    }
                }
                return false;
            },
            10000);
        return found;
    }

    /// Stops them by their own pid and process group; the program that watches them
    /// sees them end.
    static void stopAll()
    {
        for (const ClientProcess& client : list()) {
            const pid_t group = ::getpgid(client.pid);
            if (group > 1 && group != ::getpgrp())
                ::kill(-group, SIGTERM);
            else
                ::kill(client.pid, SIGTERM);
            if (!QTest::qWaitFor([&] { return !running(client.pid); }, 5000)) {
                ::kill(client.pid, SIGKILL);
                (void)QTest::qWaitFor([&] { return !running(client.pid); }, 5000);
            }
        }
    }

private:
    /// Alive: neither gone nor waiting to be reaped.
    static bool running(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    }

    static pid_t parentOf(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 1 ? pid_t(fields.at(1).toInt()) : 0;
    }
};

/// SHA-256 of a workstation's RDP certificate, as the program shows and the client checks.
QString certificateFingerprint(const SchoolSim& school, const QString& workstation)
{
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(school.state() + QStringLiteral("/rdp/") + workstation +
                                  QStringLiteral("/.config/freerdp/shadow/shadow.crt"));
    if (certificates.isEmpty())
        return {};
    const QByteArray digest =
        QCryptographicHash::hash(certificates.first().toDer(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex(':'));
}

/// The test school paints each workstation's desktop in a colour of its own, chosen by the
/// last byte of its MAC address: LOKAAL0n's is n.
QColor desktopColour(const QString& workstation)
{
    static const QColor colours[] = {QColor(0x1f, 0x7a, 0x4d), QColor(0x1f, 0x4e, 0x7a),
                                     QColor(0x7a, 0x1f, 0x5c), QColor(0x7a, 0x5a, 0x1f),
                                     QColor(0x3f, 0x1f, 0x7a), QColor(0x1f, 0x6f, 0x7a)};
    return colours[workstation.right(1).toInt() % std::size(colours)];
}

/// The lines of the server's log from the thread that served the activated session (the
/// log tags each line with "[pid:thread]"), so that the program's own certificate probe
/// is not mistaken for the client.
QByteArray activatedSession(const QByteArray& log)
{
    // "[time] [pid:thread]": FreeRDP 3 writes the thread in hexadecimal.
    static const QRegularExpression tag(QStringLiteral(R"(^\[[^\]]*\] (\[\d+:[0-9a-f]+\]))"));
    const QList<QByteArray> lines = log.split('\n');
    QString thread;
    for (const QByteArray& line : lines) {
        if (line.contains("Client from 127.0.0.1 is activated"))
            thread = tag.match(QString::fromUtf8(line)).captured(1);
    }
    if (thread.isEmpty())
        return {};
    QByteArray session;
    for (const QByteArray& line : lines) {
        if (line.contains(thread.toUtf8()))
            session += line + '\n';
    }
    return session;
}

/// Whether a session's server log shows it negotiated NLA, or TLS without NLA.
bool negotiated(const QByteArray& log, bool nla)
{
    // FreeRDP 3's server names RDSTLS first.
    static const QRegularExpression tls(
        QStringLiteral("Negotiated Security: (RDSTLS:0 )?NLA:0 TLS:1"));
    static const QRegularExpression login(QStringLiteral("Negotiated Security: (RDSTLS:0 )?NLA:1"));
    return (nla ? login : tls).match(QString::fromUtf8(log)).hasMatch();
}

bool near(const QColor& seen, const QColor& expected)
{
    // The desktop travels through a lossy video codec.
    return qAbs(seen.red() - expected.red()) < 24 && qAbs(seen.green() - expected.green()) < 24 &&
           qAbs(seen.blue() - expected.blue()) < 24;
}

/// Answers the login window as soon as it is the active modal window: "docent" and the
/// password given. `asked` keeps what the window said.
class LoginAnswer
{
public:
    explicit LoginAnswer(const QString& password)
    {
        m_poll.setInterval(50);
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, password] {
            auto* login = qobject_cast<frmRdpLogin*>(QApplication::activeModalWidget());
            if (!login)
                return;
            m_poll.stop();
            asked = login->lblUitleg->text();
            login->txtGebruiker->setText(QStringLiteral("docent"));
            login->txtWachtwoord->setText(password);
            QTest::mouseClick(login->cmdOk, Qt::LeftButton);
        });
        m_poll.start();
    }

    QString asked;

private:
    QTimer m_poll;
};

} // namespace

class tst_TakeOver : public QObject
{
    Q_OBJECT

    /// What one take-over left behind.
    struct Session {
        QString port;
        ClientProcess client;
        QByteArray serverLog; // the server's log of the client's session
        QString failure;      // "" when the client completed its connection
    };

private slots:
    void initTestCase()
    {
        QVERIFY(OwnClients::adopt());
        SchoolSim::Options options;
        options.rdp = true;
        options.firstAddress = 65;
        options.rdpLogins.insert(QStringLiteral("lokaal04"), QStringLiteral("docent:Bureau-42"));
        m_school = std::make_unique<SchoolSim>(options);
        QVERIFY2(m_school->isReady(), "the test school did not start");
        m_display = std::make_unique<TestDisplay>();
        QVERIFY2(!m_display->name().isEmpty(), "Xvfb did not start");
        // Only the clients started from here on see these: the display, and a log file
        // per client.
        qputenv("DISPLAY", m_display->name().toLocal8Bit());
        qputenv("WLOG_LEVEL", "INFO");
        qputenv("WLOG_APPENDER", "FILE");
        qputenv("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", QFile::encodeName(m_logs.path()));

        m_run = std::make_unique<ProgramRun>(QStringLiteral("47100"));
        QVERIFY(m_run->started);
        m_run->connect(*m_school);
        QVERIFY2(m_run->program.list->isVisible(),
                 qPrintable(m_run->messages().join(QLatin1Char('|'))));
        m_run->boxes.boxes.clear(); // the server's host key question
        setClient(m_clients.any());
    }
    void cleanupTestCase()
    {
        if (m_run && m_run->started)
            stopClients();
        OwnClients::stopAll();
        QVERIFY(OwnClients::list().isEmpty());
        m_run.reset();
        m_display.reset();
        m_school.reset();
    }

    void refusedWithoutAWait_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("lastPC");
        QTest::newRow("status 0") << "lokaal03 (staat uit, kan niet aan)"
                                  << "lokaal03";
        QTest::newRow("name not in the list") << "lokaal99 (staat aan, niemand aangemeld)"
                                              << "lokaal99";
        QTest::newRow("line without a space") << "lokaal01"
                                              << "";
    }
    void refusedWithoutAWait()
    {
        QFETCH(QString, line);
        QFETCH(QString, lastPC);
        ProgramRun& run = *m_run;
        QComboBox& choice = *run.program.list->cboPCSelect;
        if (choice.findText(line) < 0)
            choice.addItem(line);
        const quint16 port = run.program.ports->PCpoort;
        QSignalSpy monitorStarted(&run.program.wakeUp->monitor, &WakeUpMonitor::logChanged);
        run.boxes.boxes.clear();

        choice.setCurrentIndex(choice.findText(line));
        QTest::mouseClick(run.program.list->cmdVerbinden, Qt::LeftButton);

        QCOMPARE(run.messages(), QStringList{refused});
        QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Werkplekpoort"));
        QCOMPARE(run.boxes.boxes.first().icon, BoxIcon::Warning);
        QCOMPARE(monitorStarted.count(), 0);
        QCOMPARE(run.program.ports->PCpoort, port);
        QVERIFY(!run.program.list->fraBezig->isVisible());
        QCOMPARE(ReadIniValue(run.program.current.TiniPath, QStringLiteral("User"),
                              QStringLiteral("LastPC")),
                 lastPC);
        if (line != QLatin1String("lokaal03 (staat uit, kan niet aan)"))
            choice.removeItem(choice.findText(line));
    }

    void noFreePortLeftStopsBeforeTheWait()
    {
        ProgramRun& run = *m_run;
        // The desktop forward's port is the last one, and taken.
        const auto restore = qScopeGuard(
            [&run, port = run.program.ports->PCpoort] { run.program.ports->PCpoort = port; });
        QTcpServer lastPort;
        QVERIFY(lastPort.listen(QHostAddress::LocalHost, 65535));
        run.program.ports->Reload();
        run.program.ports->PCpoort = 65535;
        QSignalSpy monitorStarted(&run.program.wakeUp->monitor, &WakeUpMonitor::logChanged);
        run.boxes.boxes.clear();

        QVERIFY(run.takeOver(QStringLiteral("lokaal01")));

        QCOMPARE(run.messages(), QStringList{NoFreePortMessage()});
        QCOMPARE(monitorStarted.count(), 0);
        QVERIFY(!run.program.list->fraBezig->isVisible());
    }

    void clientThatCannotRunIsNamed_data()
    {
        QTest::addColumn<QByteArray>("client"); // "": none on the search path
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("setting"); // [General] RdpClient
        QTest::newRow("no client") << QByteArray()
                                   << "Het programma voor het externe bureaublad (FreeRDP) is niet "
                                      "gevonden.\r\n\r\nInstalleer het pakket freerdp3-x11 of "
                                      "freerdp2-x11 en probeer het opnieuw."
                                   << 0 << QString();
        QTest::newRow("the setting's client is missing")
            << QByteArray("geen programma\n")
            << "Het programma voor het externe bureaublad (/nergens/xfreerdp3) dat in "
               "settings.ini bij RdpClient staat, is niet gevonden."
            << 0 << "/nergens/xfreerdp3";
        // Found, but no program: the certificate is checked first, then the start fails.
        QTest::newRow("client that cannot start")
            << QByteArray("geen programma\n")
            << "Het programma voor het externe bureaublad (%1/xfreerdp) kon niet worden "
               "gestart:\r\nExec format error"
            << 1 << QString();
    }
    void clientThatCannotRunIsNamed()
    {
        QFETCH(QByteArray, client);
        QFETCH(QString, message);
        QFETCH(int, questions);
        QFETCH(QString, setting);
        setClient(setting);
        const auto restore = qScopeGuard([this] { setClient(m_clients.any()); });
        ProgramRun& run = *m_run;
        // Another program takes the port the take-over would choose: it moves on.
        run.program.ports->Reload();
        const quint16 next = run.program.ports->NextFreePort(run.program.ports->PCpoort);
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, next));
        run.program.ports->Reload();
        const int taken = squatter.serverPort();
        // Only what the forward needs is on the search path, and maybe a broken client.
        QTemporaryDir bin;
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("getent")),
                            bin.filePath(QStringLiteral("getent"))));
        if (!client.isEmpty()) {
            QFile fake(bin.filePath(QStringLiteral("xfreerdp")));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write(client);
            fake.close();
            QVERIFY(fake.setPermissions(fake.permissions() | QFileDevice::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        run.boxes.boxes.clear();

        QVERIFY(run.takeOver(QStringLiteral("lokaal01")));
        qputenv("PATH", path);

        QCOMPARE(run.wakeUpEnd(), QStringLiteral("finished"));
        QVERIFY(run.program.ports->PCpoort > taken);
        QVERIFY(run.program.ports->PCpoort != run.program.ports->PHPpoort);
        QVERIFY(run.program.ports->pcPortActive);
        QCOMPARE(
            run.messages(),
            QStringList{message.contains(QLatin1String("%1")) ? message.arg(bin.path()) : message});
        QCOMPARE(run.questions().size(), questions);
        QVERIFY(OwnClients::list().isEmpty());
        QVERIFY(!run.program.list->fraBezig->isVisible());
        QCOMPARE(ReadIniValue(run.program.current.TiniPath, QStringLiteral("User"),
                              QStringLiteral("LastPC")),
                 QStringLiteral("lokaal01"));
    }

    void waitWithoutADesktopEndsInItsMessage_data()
    {
        QTest::addColumn<QString>("workstation");
        QTest::addColumn<QString>("switchName"); // the school's answer that keeps it away
        QTest::addColumn<QByteArray>("switchContent");
        QTest::addColumn<QString>("action"); // "time" moves the clock on, "cancel" cancels
        QTest::addColumn<QString>("busyText");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("cause"); // how the line before the message begins
        const QString starting = QStringLiteral("Opstarten, dit kan enkele minuten duren...");
        const QString busy = QStringLiteral("Ogenblik geduld, bezig met overnemen...");
        // "ok" without a magic packet: lokaal02 stays off.
        QTest::newRow("switched off, no answer in 10 minutes")
            << "lokaal02"
            << "wakeup-answer" << QByteArray("ok") << "time" << starting
            << "Het overnemen van het werkstation is automatisch gestopt na 10 minuten."
            << "lokaal02 heeft geen adres gemeld";
        QTest::newRow("on, no address in 3 minutes")
            << "lokaal01"
            << "iptest-answer" << QByteArray() << "time" << busy
            << "Het overnemen van het werkstation is automatisch gestopt na 3 minuten."
            << "lokaal01 heeft geen adres gemeld: het script wppciptest.php antwoordde ";
        QTest::newRow("on, port stays closed")
            << "lokaal01"
            << "porttest-answer" << QByteArray("closed") << "time" << busy
            << "Het overnemen van het werkstation is automatisch gestopt na 3 minuten."
            << QStringLiteral("Poort 3389 van lokaal01 (%1) bleef dicht: het script "
                              "wppcporttest.php antwoordde ")
                   .arg(m_school->address(1));
        QTest::newRow("Annuleren") << "lokaal01"
                                   << "iptest-answer" << QByteArray() << "cancel" << busy
                                   << "Het overnemen is geannuleerd."
                                   << "";
        QTest::newRow("wake script answers OK in capitals")
            << "lokaal02"
            << "wakeup-answer" << QByteArray("OK") << "" << starting
            << "Er is een fout opgetreden bij het ontwaken van het werkstation.\r\n\r\nMeld "
               "dit aan uw ict-er."
            << "Het script wppcwakeup.php antwoordde \"OK\" in plaats van \"ok\".";
    }
    void waitWithoutADesktopEndsInItsMessage()
    {
        QFETCH(QString, workstation);
        QFETCH(QString, switchName);
        QFETCH(QByteArray, switchContent);
        QFETCH(QString, action);
        QFETCH(QString, busyText);
        QFETCH(QString, message);
        QFETCH(QString, cause);
        ProgramRun& run = *m_run;
        m_school->setSwitch(switchName, switchContent);
        run.boxes.boxes.clear();
        dlgWakeUp& monitor = *run.program.wakeUp;
        QString shownBusyText;
        // Acts from inside the monitor's wait (and not at all when it ended before).
        QTimer act;
        act.setSingleShot(true);
        QObject::connect(&act, &QTimer::timeout, &monitor, [&] {
            shownBusyText = run.program.list->fraBezig->isVisible()
                                ? run.program.list->lblWait->text()
                                : QStringLiteral("(not shown)");
            if (action == QLatin1String("time"))
                run.clock.advance(qint64(monitor.monitor.maxWaitTime()) * 1000);
            else if (action == QLatin1String("cancel"))
                monitor.CancelButton->click();
        });
        act.start(1500);

        QVERIFY(run.takeOver(workstation));
        act.stop();
        m_school->clearSwitch(switchName);

        // The message, after its cause line where the wait saw one.
        QCOMPARE(run.messages().size(), 1);
        const QString shown = run.messages().first();
        QVERIFY2(cause.isEmpty() ? shown == message
                                 : shown.startsWith(cause) &&
                                       shown.endsWith(QStringLiteral("\r\n\r\n") + message),
                 qPrintable(shown));
        // The message offers the road's report, which ends with it.
        const QString report = run.boxes.boxes.last().report;
        QVERIFY2(report.contains(QStringLiteral("Overnemen van \"%1\"").arg(workstation)) &&
                     report.contains(QStringLiteral("Verzoek /rdp/wppc")) &&
                     report.contains(QStringLiteral("Wachten beëindigd: ")) &&
                     report.trimmed()
                         .split(QLatin1Char('\n'))
                         .last()
                         .contains(QStringLiteral("Melding: ") + FirstLine(shown)),
                 qPrintable(report));
        QVERIFY(!report.contains(m_school->password()));
        if (!action.isEmpty())
            QCOMPARE(shownBusyText, busyText);
        QCOMPARE(monitor.monitor.poweredOff(), workstation == QLatin1String("lokaal02"));
        QVERIFY(!monitor.isVisible());
        QVERIFY(!run.program.list->fraBezig->isVisible());
        QVERIFY(OwnClients::list().isEmpty());
        QVERIFY(run.questions().isEmpty());
    }

    void switchedOffWorkstationIsTakenOver()
    {
        ProgramRun& run = *m_run;
        run.boxes.boxes.clear();
        const Session session = takeOver(QStringLiteral("lokaal02"), QString());
        QVERIFY2(session.failure.isEmpty(), qPrintable(session.failure));

        // The real magic packet woke it, and the monitor saw it through all three rows.
        QVERIFY(m_school->readFile(QStringLiteral("workstations.log"))
                    .contains("LOKAAL02 start op over"));
        const WakeUpMonitor& monitor = run.program.wakeUp->monitor;
        QCOMPARE(monitor.maxWaitTime(), qint16(600));
        QVERIFY(run.wakeUp);
        QCOMPARE(run.wakeUp->clientIP, m_school->address(2));
        QStringList lines = monitor.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        std::reverse(lines.begin(), lines.end());
        QVERIFY(lines.first().endsWith(QLatin1String("Het opstartsignaal is verzonden...")));
        QVERIFY(lines.at(lines.size() - 2)
                    .endsWith(QLatin1String("Het werkstation is aangemeld op het netwerk...")));
        QVERIFY(lines.last().endsWith(QLatin1String("Het werkstation is bereikbaar...")));

        // First contact: one question, with the certificate the workstation really has.
        const QString fingerprint = certificateFingerprint(*m_school, QStringLiteral("lokaal02"));
        QVERIFY(!fingerprint.isEmpty());
        QCOMPARE(run.questions().size(), 1);
        QVERIFY(run.questions().first().contains(certificateQuestion));
        QVERIFY(run.questions().first().contains(fingerprint));
        QVERIFY(run.questions().first().contains(QLatin1String("lokaal02")));
        // Enter does not trust: "Nee" is the default, and the advice comes last.
        const auto question =
            std::find_if(run.boxes.boxes.cbegin(), run.boxes.boxes.cend(),
                         [](const auto& box) { return box.buttons != BoxButtons::Ok; });
        QCOMPARE(question->buttons, BoxButtons::YesNoDefaultNo);
        QVERIFY(question->text.endsWith(QLatin1String(
            "Vergelijk deze vingerafdruk eerst met die van de ict-er van uw school.")));
        QCOMPARE(session.client.arguments,
                 ClientArguments(getLatestRDPfile(Program::executableFolder()), QString(),
                                 session.port, QStringLiteral("lokaal02"), {fingerprint, QString()},
                                 m_clients.anyMajor()));
        QVERIFY(negotiated(session.serverLog, false));

        // The report of the road, step by step.
        const QString report = run.program.shell.report().text();
        QStringList steps{QStringLiteral("Overnemen van \"lokaal02\""),
                          QStringLiteral("Verzoek /rdp/wppcwakeup.php?"),
                          QStringLiteral("Verzoek /rdp/wppciptest.php?"),
                          QStringLiteral("Wachten beëindigd: klaar, adres ") + m_school->address(2),
                          QStringLiteral("Doorverbinding openen: lokale poort %1 naar %2:3389")
                              .arg(session.port, m_school->address(2)),
                          QStringLiteral("Doorverbinding luistert"),
                          QStringLiteral("SSH: Aangemeld als rdpuser"),
                          QStringLiteral("Werkstation: beveiliging TLS, certificaat ") +
                              fingerprint,
                          QStringLiteral("Client: ")};
        qsizetype at = 0;
        for (const QString& step : steps) {
            at = report.indexOf(step, at);
            QVERIFY2(at >= 0, qPrintable(step + QStringLiteral(" in:\n") + report));
        }
        QVERIFY(report.contains(session.client.arguments.join(QLatin1Char(' '))));
        QVERIFY(report.trimmed().endsWith(QStringLiteral("Einde")));
        QVERIFY(!report.contains(m_school->password()));
    }

    // After the take-over of the woken lokaal02 the list has been fetched again: it reads
    // "staat aan", so "Overnemen" would not wake it a second time.
    void listIsFreshAfterTheTakeOver()
    {
        const QComboBox& choice = *m_run->program.list->cboPCSelect;
        QTRY_VERIFY_WITH_TIMEOUT(
            choice.findText(QStringLiteral("lokaal02 (staat aan, niemand aangemeld)")) >= 0, 10000);
        QCOMPARE(choice.findText(QStringLiteral("lokaal02 (staat uit, kan aan)")), -1);
        QVERIFY(choice.currentText().startsWith(QStringLiteral("lokaal02 ")));
        QCOMPARE(choice.count(), 4);
        QVERIFY(m_run->program.list->imgGreen->isVisibleTo(m_run->program.list.get()));
    }

    void secondTakeOverOnAnotherPortAsksNothing()
    {
        ProgramRun& run = *m_run;
        stopClients(); // one desktop at a time: an open one would be asked about
        run.boxes.boxes.clear();
        const quint16 before = run.program.ports->PCpoort;
        const Session session = takeOver(QStringLiteral("lokaal02"), QStringLiteral("2"));
        QVERIFY2(session.failure.isEmpty(), qPrintable(session.failure));

        QVERIFY(session.port.toInt() > before);
        QVERIFY(run.questions().isEmpty());
        const QString fingerprint = certificateFingerprint(*m_school, QStringLiteral("lokaal02"));
        QCOMPARE(session.client.arguments,
                 ClientArguments(getLatestRDPfile(Program::executableFolder()), QStringLiteral("2"),
                                 session.port, QStringLiteral("lokaal02"), {fingerprint, QString()},
                                 m_clients.anyMajor()));
        QVERIFY(session.client.arguments.contains(QStringLiteral("/w:1024")));
        QVERIFY(negotiated(session.serverLog, false));
    }

    // One desktop at a time: "Overnemen" of another workstation while a desktop is open asks
    // first, naming the open one; "Ja" ends that client (no frozen window stays) before the
    // other starts. lokaal02 is on by now: it is not woken again.
    void secondDesktopClosesTheFirst_data() { bothClients(); }
    void secondDesktopClosesTheFirst()
    {
        QFETCH(int, major);
        ProgramRun& run = *m_run;
        const QString client = m_clients.client(major);
        if (client.isEmpty())
            QSKIP("no FreeRDP client of this version here");
        stopClients();
        setClient(client);
        const auto restore = qScopeGuard([this] {
            stopClients();
            setClient(m_clients.any());
        });
        run.boxes.boxes.clear();
        const Session first = takeOver(QStringLiteral("lokaal01"), QString());
        QVERIFY2(first.failure.isEmpty(), qPrintable(first.failure));
        QVERIFY(!m_display->window(QStringLiteral("lokaal01")).isEmpty());
        run.boxes.boxes.clear();
        run.boxes.answers = {BoxAnswer::Yes};
        RequestLog requests(run.program.channel->Inet1);

        const Session second = takeOver(QStringLiteral("lokaal02"), QString());
        QVERIFY2(second.failure.isEmpty(), qPrintable(second.failure));

        QCOMPARE(run.questions(),
                 QStringList{"Het bureaublad van lokaal01 wordt gesloten als u lokaal02 "
                             "overneemt: er kan maar één extern bureaublad tegelijk geopend "
                             "zijn.\r\n\r\nWilt u doorgaan?"});
        QCOMPARE(run.boxes.boxes.first().buttons, BoxButtons::YesNoDefaultNo);
        const QList<ClientProcess> clients = OwnClients::list();
        QCOMPARE(clients.size(), 1);
        QCOMPARE(clients.first().pid, second.client.pid);
        QVERIFY(first.client.pid != second.client.pid);
        QTRY_VERIFY_WITH_TIMEOUT(m_display->window(QStringLiteral("lokaal01")).isEmpty(), 5000);
        QCOMPARE(requests.count(QStringLiteral("wppcwakeup.php")), 0);
        const QString report = run.program.shell.report().text();
        QVERIFY2(report.contains(QStringLiteral("Bureaublad van lokaal01 sluiten")) &&
                     report.contains(QStringLiteral("Bureaublad gesloten")),
                 qPrintable(report));
    }

    // Both clients, FreeRDP 2 from the system and FreeRDP 3, on a workstation that shows
    // its own login screen and on one that wants a login through the program's window. The
    // client runs without a terminal: FreeRDP 3 asks nothing there and keeps running.
    void takeOverWithEachClient_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<QString>("workstation");
        QTest::addColumn<QString>("password"); // "": no login asked
        QTest::addColumn<QString>("message");  // "": the desktop shows
        for (const int major : {2, 3}) {
            const auto row = [major](const char* name) -> QTestData& {
                QTestData& data = QTest::newRow(qPrintable(
                    QStringLiteral("FreeRDP %1, %2").arg(major).arg(QLatin1String(name))));
                data << major;
                return data;
            };
            row("login screen of the workstation") << "lokaal01" << QString() << QString();
            row("login through the program") << "lokaal04"
                                             << "Bureau-42" << QString();
            row("wrong password") << "lokaal04"
                                  << "fout"
                                  << "De gebruikersnaam of het wachtwoord is niet geaccepteerd "
                                     "door werkstation lokaal04.";
        }
    }
    void takeOverWithEachClient()
    {
        QFETCH(int, major);
        QFETCH(QString, workstation);
        QFETCH(QString, password);
        QFETCH(QString, message);
        ProgramRun& run = *m_run;
        const QString client = m_clients.client(major);
        if (client.isEmpty())
            QSKIP("no FreeRDP client of this version here");
        setClient(client);
        const auto restore = qScopeGuard([this] {
            stopClients();
            setClient(m_clients.any());
        });
        run.boxes.boxes.clear();
        LoginAnswer answer(password);
        const QString fingerprint = certificateFingerprint(*m_school, workstation);
        const ClientSecurity security{fingerprint,
                                      password.isEmpty() ? QString() : QStringLiteral("docent")};
        const RemoteDesktopLauncher& launcher = *run.program.launcher;

        if (!message.isEmpty()) {
            QVERIFY(run.takeOver(workstation));
            QTRY_COMPARE_WITH_TIMEOUT(run.messages(), QStringList{message}, 60000);
            // FreeRDP 2's server just hangs up, FreeRDP 3's refuses the login.
            const int exitCode = FreeRdpClients::shadowServerMajor() == 3 ? 132 : 147;
            QCOMPARE(launcher.lastClient().exitCode, exitCode);
            QVERIFY(!launcher.clientRunning());
            // The late failure still carries the take-over's report, with the client's end.
            const QString report = run.boxes.boxes.last().report;
            QVERIFY2(report.contains(QStringLiteral("Client beëindigd met code %1").arg(exitCode)),
                     qPrintable(report));
            // Nothing masked; that the password is nowhere in it, see
            // refusedLoginReportKeepsClientLinesWhole.
            QVERIFY(!report.contains(QStringLiteral("*****")));
            return;
        }
        const Session session = takeOver(workstation, QStringLiteral("0"));
        QVERIFY2(session.failure.isEmpty(), qPrintable(session.failure));

        QCOMPARE(answer.asked.contains(workstation), !password.isEmpty());
        // At most the first contact with this workstation's certificate is a question.
        QVERIFY(run.questions().size() <= 1);
        if (!run.questions().isEmpty())
            QVERIFY(run.questions().first().contains(fingerprint));
        QCOMPARE(QFileInfo(launcher.lastClient().program).fileName(),
                 major == 3 ? QStringLiteral("xfreerdp3") : QStringLiteral("xfreerdp"));
        QCOMPARE(launcher.lastClient().majorVersion, major);
        QVERIFY2(launcher.lastClient().version.startsWith(
                     QStringLiteral("This is FreeRDP version %1.").arg(major)),
                 qPrintable(launcher.lastClient().version));
        QCOMPARE(session.client.arguments,
                 ClientArguments(getLatestRDPfile(Program::executableFolder()), QStringLiteral("0"),
                                 session.port, workstation, security, major));
        QCOMPARE(launcher.lastClient().arguments, session.client.arguments);
        for (const QString& argument : session.client.arguments)
            QVERIFY(!argument.contains(QLatin1String("Bureau-42")));
        const QString report = run.program.shell.report().text();
        QVERIFY2(report.contains(password.isEmpty()
                                     ? QStringLiteral("Werkstation: beveiliging TLS")
                                     : QStringLiteral("Werkstation: beveiliging NLA")),
                 qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Client: ") + launcher.lastClient().program),
                 qPrintable(report));
        if (!password.isEmpty())
            QVERIFY(!report.contains(password));
        QVERIFY(negotiated(session.serverLog, !password.isEmpty()));
        // Still running, nothing told: it did not give up for want of a terminal.
        QVERIFY(launcher.clientRunning());
        QCOMPARE(launcher.lastClient().exitCode, -1);
        QCOMPARE(run.messages(), QStringList());
    }

    // A refused login whose password is "fout": the report holds the client's "Client-fout"
    // lines whole, and the password nowhere. The same road with a password that is no word
    // of the report counts as many "fout" as this one: the password added none.
    void refusedLoginReportKeepsClientLinesWhole_data() { bothClients(); }
    void refusedLoginReportKeepsClientLinesWhole()
    {
        QFETCH(int, major);
        const QString client = m_clients.client(major);
        if (client.isEmpty())
            QSKIP("no FreeRDP client of this version here");
        setClient(client);
        // The client's errors go to its standard error, where the report reads them.
        qputenv("WLOG_APPENDER", "CONSOLE");
        const auto restore = qScopeGuard([this] {
            qputenv("WLOG_APPENDER", "FILE");
            stopClients();
            setClient(m_clients.any());
        });
        const QString fout = refusedLoginReport(QStringLiteral("fout"));
        const QString other = refusedLoginReport(QStringLiteral("Zq7-onjuist"));
        QVERIFY2(fout.contains(QStringLiteral("Client beëindigd met code ")), qPrintable(fout));
        QVERIFY2(!other.contains(QStringLiteral("Zq7-onjuist")), qPrintable(other));
        QVERIFY2(!fout.contains(QStringLiteral("*****")), qPrintable(fout));

        static const QRegularExpression clientLine(QStringLiteral("^ +\\d+ ms  Client"));
        static const QRegularExpression wholeClientLine(
            QStringLiteral("^ +\\d+ ms  Client(: | beëindigd met code | gestopt |-fout: \\S)"));
        const auto foutOutsideClientLines = [](const QString& report) {
            qsizetype count = 0;
            for (QString line : report.split(QLatin1Char('\n'))) {
                line.remove(QStringLiteral("Client-fout: "));
                count += line.count(QStringLiteral("fout"));
            }
            return count;
        };
        int clientErrors = 0;
        for (const QString& line : fout.split(QLatin1Char('\n'))) {
            if (!clientLine.match(line).hasMatch())
                continue;
            QVERIFY2(wholeClientLine.match(line).hasMatch(), qPrintable(line));
            if (line.contains(QStringLiteral("Client-fout: ")))
                ++clientErrors;
        }
        QVERIFY2(clientErrors > 0, qPrintable(fout));
        QCOMPARE(foutOutsideClientLines(fout), foutOutsideClientLines(other));
    }

    // "Sluiten", Esc or a close box with a remote desktop open asks first; "Nee" keeps the
    // program, its windows and the desktop.
    void closingWithADesktopOpenAsksFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Sluiten") << "Sluiten";
        QTest::newRow("Esc in the main window") << "Esc";
        QTest::newRow("close box of the main window") << "main close box";
        QTest::newRow("Annuleren in the list window") << "Annuleren";
        QTest::newRow("close box of the list window") << "list close box";
    }
    void closingWithADesktopOpenAsksFirst()
    {
        QFETCH(QString, how);
        ProgramRun& run = *m_run;
        run.boxes.boxes.clear();
        if (!run.program.launcher->clientRunning()) {
            const Session session = takeOver(QStringLiteral("lokaal01"), QString());
            QVERIFY2(session.failure.isEmpty(), qPrintable(session.failure));
        }
        const QList<ClientProcess> clients = OwnClients::list();
        QCOMPARE(clients.size(), 1);
        const bool listShown = run.program.list->isVisible();
        run.boxes.boxes.clear();
        run.boxes.answers = {BoxAnswer::No};

        close(how);

        QCOMPARE(run.questions(),
                 QStringList{"Er is nog een extern bureaublad geopend. Als u Werkplekpoort sluit, "
                             "wordt die verbinding verbroken. Toch sluiten?"});
        QCOMPARE(run.boxes.boxes.first().buttons, BoxButtons::YesNoDefaultNo);
        QVERIFY(!run.ended);
        QCOMPARE(run.program.list->isVisible(), listShown);
        QVERIFY(run.program.tunnels->DesktopTunnel().IsListening());
        QTest::qWait(500); // a client being stopped would be gone by now
        QCOMPARE(OwnClients::list().size(), 1);
        QVERIFY(run.program.launcher->clientRunning());
    }

    // While a take-over starts the remote desktop (after the monitor has closed: the port
    // pauses and the certificate probe), "Overnemen" and Enter start nothing more: one
    // client, no error box.
    void secondOvernemenWhileStarting()
    {
        ProgramRun& run = *m_run;
        run.boxes.boxes.clear();
        run.setResolution(QString());
        frmConnectRDP& list = *run.program.list;
        list.cboPCSelect->setCurrentIndex(
            list.cboPCSelect->findText(QStringLiteral("lokaal01 "), Qt::MatchStartsWith));
        const QList<ClientProcess> before = OwnClients::list();
        QSignalSpy ended(run.program.takeOver.get(), &TakeOver::finished);
        int pressesWhileStarting = 0;
        bool controlsLocked = true;
        QTimer again;
        again.setInterval(20);
        QObject::connect(&again, &QTimer::timeout, &again, [&] {
            if (!run.program.takeOver->isRunning() || run.program.wakeUp->isVisible())
                return;
            ++pressesWhileStarting;
            controlsLocked = controlsLocked && !list.cmdVerbinden->isEnabled() &&
                             !list.cmdTerug->isEnabled() && !list.cmdGeavanceerd->isEnabled() &&
                             !list.cboPCSelect->isEnabled();
            QTest::mouseClick(list.cmdVerbinden, Qt::LeftButton);
            QTest::keyClick(&list, Qt::Key_Return);
        });
        again.start();
        QTest::mouseClick(list.cmdVerbinden, Qt::LeftButton);
        QVERIFY(ended.count() == 1 || ended.wait(120000));
        again.stop();

        QVERIFY(pressesWhileStarting > 0);
        QVERIFY(controlsLocked);
        QVERIFY(list.cmdVerbinden->isEnabled());
        QCOMPARE(run.messages(), QStringList());
        QVERIFY(run.questions().size() <= 1);
        QTest::qWait(2000); // a second client would have been started by now
        QCOMPARE(newClients(before).size(), 1);
        stopClients();
    }

    // "Annuleren" while the wake request hangs ends that request: a take-over of a
    // switched-on workstation right after starts its client within seconds.
    void cancelDuringAHangingWakeRequest()
    {
        ProgramRun& run = *m_run;
        run.boxes.boxes.clear();
        m_school->setSwitch(QStringLiteral("wakeup-delay"), "25");
        const auto clear =
            qScopeGuard([&] { m_school->clearSwitch(QStringLiteral("wakeup-delay")); });
        const auto listed =
            qScopeGuard([&] { m_school->clearSwitch(QStringLiteral("list-answer")); });
        QVERIFY(listLokaal02AsOff());
        dlgWakeUp& monitor = *run.program.wakeUp;
        QTimer::singleShot(1500, &monitor, [&] {
            QVERIFY(run.program.channel->Inet1.StillExecuting());
            monitor.CancelButton->click();
        });
        QVERIFY(run.takeOver(QStringLiteral("lokaal02")));
        QCOMPARE(run.messages(), QStringList{"Het overnemen is geannuleerd."});
        // What may still run is the list's refresh after the take-over, not the wake request.
        QVERIFY(!run.program.channel->Inet1.StillExecuting() ||
                run.program.channel->Inet1.Document().endsWith(QLatin1String("wppclist.php")));

        run.boxes.boxes.clear();
        const QList<ClientProcess> before = OwnClients::list();
        QElapsedTimer sincePress;
        sincePress.start();
        QVERIFY(run.takeOver(QStringLiteral("lokaal01")));
        QCOMPARE(run.messages(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(newClients(before).size(), 1, 10000);
        QVERIFY2(sincePress.elapsed() < 5000, qPrintable(QString::number(sincePress.elapsed())));
        stopClients();
    }

    // Restoring a minimised monitor does not start it again: one wake request.
    void restoredMonitorSendsOneWakeRequest()
    {
        ProgramRun& run = *m_run;
        run.boxes.boxes.clear();
        m_school->setSwitch(QStringLiteral("wakeup-answer"), "ok"); // lokaal02 stays off
        const auto clear =
            qScopeGuard([&] { m_school->clearSwitch(QStringLiteral("wakeup-answer")); });
        const auto listed =
            qScopeGuard([&] { m_school->clearSwitch(QStringLiteral("list-answer")); });
        QVERIFY(listLokaal02AsOff());
        RequestLog requests(run.program.channel->Inet1);
        dlgWakeUp& monitor = *run.program.wakeUp;
        QTimer::singleShot(1000, &monitor, [&] {
            monitor.showMinimized();
            QTimer::singleShot(300, &monitor, [&] {
                monitor.showNormal();
                monitor.hide();
                monitor.show();
                QTimer::singleShot(1000, &monitor, [&] { monitor.CancelButton->click(); });
            });
        });
        QVERIFY(run.takeOver(QStringLiteral("lokaal02")));

        QCOMPARE(requests.count(QStringLiteral("wppcwakeup.php")), 1);
        QCOMPARE(run.messages(), QStringList{"Het overnemen is geannuleerd."});
    }

    // With -d the debug boxes come up during the take-over, in real message boxes. However
    // they are closed (Esc, the close box, Enter), late, or two at once, the road goes on as
    // without them: the monitor stays while it waits, and the client starts.
    void debugModeTakeOverReachesTheClient()
    {
        // The run takes a runtime folder of its own; the shared run's comes back after it.
        const auto runtime = qScopeGuard(
            [folder = qgetenv("XDG_RUNTIME_DIR")] { qputenv("XDG_RUNTIME_DIR", folder); });
        const std::unique_ptr<MessageBoxes> shown = createMessageBoxes();
        ProgramRun run(QStringLiteral("47300"), QStringLiteral("-d"), shown.get());
        QVERIFY(run.started);
        QVERIFY(run.program.shell.debugmode);
        WriteIniValue(run.program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("RdpClient"), m_clients.any());
        // The user: each box stays until the next box comes or three seconds passed; then a
        // question gets "Ja", and the other boxes are closed in turn with Esc, their close
        // box and Enter. A box that goes before its turn vanished unanswered.
        QStringList texts;
        QList<QPointer<QMessageBox>> seen;
        QList<std::pair<QPointer<QMessageBox>, QElapsedTimer>> waiting;
        int mostOpen = 0;
        int closed = 0;
        int vanished = 0;
        bool monitorLost = false;
        QTimer user;
        user.setInterval(50);
        QObject::connect(&user, &QTimer::timeout, &user, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (!box || !box->isVisible() || seen.contains(box))
                    continue;
                seen << box;
                texts << box->text();
                waiting.append({box, QElapsedTimer()});
                waiting.last().second.start();
            }
            while (!waiting.isEmpty() && !waiting.first().first) {
                ++vanished;
                waiting.removeFirst();
            }
            mostOpen = qMax(mostOpen, int(waiting.size()));
            if (waiting.isEmpty() ||
                (waiting.size() < 2 && waiting.first().second.elapsed() < 3000))
                return;
            QMessageBox* box = waiting.takeFirst().first;
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else if (closed % 3 == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else if (closed % 3 == 1)
                box->close();
            else
                QTest::keyClick(box, Qt::Key_Return);
            ++closed;
            const WakeUpMonitor::Step step = run.program.wakeUp->monitor.step();
            if (step != WakeUpMonitor::Step::Idle && step != WakeUpMonitor::Step::Closed &&
                !run.program.wakeUp->isVisible())
                monitorLost = true;
        });
        user.start();
        run.connect(*m_school);
        QVERIFY2(run.program.list->isVisible(), qPrintable(texts.join(QLatin1Char('|'))));
        texts.clear();

        const QList<ClientProcess> before = OwnClients::list();
        frmConnectRDP& list = *run.program.list;
        list.cboPCSelect->setCurrentIndex(
            list.cboPCSelect->findText(QStringLiteral("lokaal01 "), Qt::MatchStartsWith));
        QSignalSpy ended(run.program.takeOver.get(), &TakeOver::finished);
        QTest::mouseClick(list.cmdVerbinden, Qt::LeftButton);
        const bool reached = ended.wait(90000) && OwnClients::newOne(before).pid > 0;
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isEmpty(), 10000);
        user.stop();
        run.program.launcher->stopClients();
        (void)QTest::qWaitFor([&] { return !run.program.launcher->clientRunning(); }, 20000);

        const QString told = texts.join(QLatin1Char('|'));
        QVERIFY2(reached, qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral(": Ontvangen IP-adres: ")), qPrintable(told));
        QVERIFY2(told.contains(certificateQuestion), qPrintable(told));
        QVERIFY2(mostOpen >= 2, qPrintable(told));
        QVERIFY(closed >= 3);
        QCOMPARE(vanished, 0);
        QVERIFY(!monitorLost);
        QVERIFY(run.program.wakeUp->monitor.step() == WakeUpMonitor::Step::Closed);
    }

    // The last test: without a remote desktop, "Sluiten" ends the program at once.
    void closingWithoutADesktopAsksNothing()
    {
        ProgramRun& run = *m_run;
        stopClients();
        QVERIFY(!run.program.launcher->clientRunning());
        run.boxes.boxes.clear();
        close(QStringLiteral("Sluiten"));
        QCOMPARE(run.boxes.boxes.size(), 0);
        QVERIFY(run.ended);
    }

private:
    /// One row for each FreeRDP client: its major version.
    static void bothClients()
    {
        QTest::addColumn<int>("major");
        QTest::newRow("FreeRDP 2") << 2;
        QTest::newRow("FreeRDP 3") << 3;
    }

    void close(const QString& how)
    {
        frmConnectPCList& main = m_run->program.main;
        frmConnectRDP& list = *m_run->program.list;
        if (how == QLatin1String("Sluiten"))
            main.cmdSluiten->click();
        else if (how == QLatin1String("Esc"))
            QTest::keyClick(&main, Qt::Key_Escape);
        else if (how == QLatin1String("main close box"))
            main.close();
        else if (how == QLatin1String("Annuleren"))
            list.cmdAnnuleren->click();
        else
            list.close();
    }

    /// Ends the clients the way the program does (which then tells nothing), and any other
    /// left behind.
    void stopClients()
    {
        RemoteDesktopLauncher& launcher = *m_run->program.launcher;
        launcher.stopClients();
        if (!QTest::qWaitFor([&] { return !launcher.clientRunning(); }, 20000))
            OwnClients::stopAll();
    }

    /// "Overnemen" of lokaal04 with its login answered as docent with password, which the
    /// workstation refuses: the report of the warning that tells it; "" when none came. The
    /// workstation's desktop server starts anew after each session, so a take-over that
    /// meets it on its way up is tried again.
    QString refusedLoginReport(const QString& password)
    {
        ProgramRun& run = *m_run;
        const QString refusal = QStringLiteral("De gebruikersnaam of het wachtwoord is niet "
                                               "geaccepteerd door werkstation lokaal04.");
        for (int attempt = 0; attempt < 3; ++attempt) {
            run.boxes.boxes.clear();
            LoginAnswer answer(password);
            if (!run.takeOver(QStringLiteral("lokaal04")) ||
                !QTest::qWaitFor([&] { return !run.messages().isEmpty(); }, 60000))
                return {};
            if (run.messages().last() == refusal)
                return run.boxes.boxes.last().report;
            qInfo().noquote() << "tried again after:" << run.messages().last();
            stopClients();
            QTest::qWait(3000);
        }
        return {};
    }

    /// The school lists lokaal02 as off but wakeable again (it is on since it was woken),
    /// until the switch "list-answer" goes; true once the list window reads it so.
    bool listLokaal02AsOff()
    {
        m_school->setSwitch(QStringLiteral("list-answer"),
                            "02:57:50:00:00:01,LOKAAL01,geen,2\n"
                            "02:57:50:00:00:02,LOKAAL02,geen,1\n"
                            "02:57:50:00:00:03,LOKAAL03,geen,0\n"
                            "02:57:50:00:00:04,LOKAAL04,j.jansen,3\n#");
        PCListRefresh& refresh = *m_run->program.listRefresh;
        refresh.cancel();
        refresh.start();
        const QComboBox& choice = *m_run->program.list->cboPCSelect;
        return QTest::qWaitFor(
            [&] { return choice.findText(QStringLiteral("lokaal02 (staat uit, kan aan)")) >= 0; },
            10000);
    }

    /// [General] RdpClient: the client the program starts ("" for the search path's).
    void setClient(const QString& client)
    {
        WriteIniValue(m_run->program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("RdpClient"), client);
    }

    static QList<ClientProcess> newClients(const QList<ClientProcess>& before)
    {
        QList<ClientProcess> clients;
        for (const ClientProcess& client : OwnClients::list()) {
            if (std::none_of(before.cbegin(), before.cend(),
                             [&](const ClientProcess& old) { return old.pid == client.pid; }))
                clients.append(client);
        }
        return clients;
    }

    /// "Overnemen" on a workstation with the stored screen size; checks that the client
    /// completed its connection through the desktop forward and shows the desktop.
    Session takeOver(const QString& workstation, const QString& stored)
    {
        ProgramRun& run = *m_run;
        Session session;
        run.setResolution(stored);
        const QByteArray logName = "takeover-" + QByteArray::number(++m_takeOvers) + ".log";
        qputenv("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", logName);
        const QString address = m_school->address(workstation.right(1).toInt());
        const qsizetype serverLogStart = m_school->desktopLog(address).size();
        const QList<ClientProcess> before = OwnClients::list();
        const auto forwards = [&] {
            return m_school->readFile(QStringLiteral("ssh.log"))
                .count(QByteArray("forward to " + address.toLatin1() + ":3389 opened"));
        };
        const qsizetype forwardsBefore = forwards();

        const auto check = [&](bool ok, const QString& what) {
            if (!ok) {
                // What the workstation's server last said, to tell a failing server apart.
                session.failure = workstation + QStringLiteral(": ") + what +
                                  QStringLiteral("\nend of the server's log:\n") +
                                  QString::fromUtf8(m_school->desktopLog(address).right(1500));
            }
            return ok;
        };
        if (!check(run.takeOver(workstation), QStringLiteral("no line in the list")))
            return session;
        session.port = QString::number(run.program.ports->PCpoort);
        if (!check(run.wakeUpEnd() == QLatin1String("finished"),
                   QStringLiteral("the monitor ended with ") + run.wakeUpEnd() +
                       QStringLiteral(":\n") + run.program.wakeUp->monitor.log()) ||
            !check(run.messages().isEmpty(), run.messages().join(QLatin1Char('|'))) ||
            !check(!run.program.list->fraBezig->isVisible(),
                   QStringLiteral("the busy frame stays")))
            return session;
        session.client = OwnClients::newOne(before);
        if (!check(session.client.pid > 0, QStringLiteral("no client was started")))
            return session;

        // The school's SSH server opened forwards to the workstation's desktop port: the
        // program's certificate probe and the client.
        if (!check(run.wakeUp->clientIP == address,
                   QStringLiteral("the monitor found ") + run.wakeUp->clientIP) ||
            !check(QTest::qWaitFor([&] { return forwards() >= forwardsBefore + 2; }, 20000),
                   QStringLiteral("no forward for the client in the SSH server's log")))
            return session;

        // The client's log: its connection went as far as the session's own graphics.
        QFile clientLog(m_logs.filePath(QString::fromLatin1(logName)));
        const auto clientConnected = [&] {
            clientLog.close();
            return clientLog.open(QIODevice::ReadOnly) &&
                   clientLog.readAll().contains("Local framebuffer format");
        };
        if (!check(QTest::qWaitFor(clientConnected, 30000),
                   QStringLiteral("the client log shows no session")))
            return session;
        // The server's log: the session reached its active state (the SSH server's
        // connections come from 127.0.0.1).
        const auto serverAccepted = [&] {
            session.serverLog = activatedSession(m_school->desktopLog(address).mid(serverLogStart));
            return !session.serverLog.isEmpty();
        };
        if (!check(QTest::qWaitFor(serverAccepted, 30000),
                   QStringLiteral("the server log shows no client")))
            return session;
        // The client's window on the display, showing the workstation's desktop.
        const QString title = workstation; // the client's window is titled after it
        QString window;
        if (!check(QTest::qWaitFor([&] { return !(window = m_display->window(title)).isEmpty(); },
                                   10000),
                   QStringLiteral("no client window on the display")))
            return session;
        const QString file = m_logs.filePath(QString::fromLatin1(logName) + QStringLiteral(".png"));
        QColor seen;
        const bool shows = QTest::qWaitFor(
            [&] {
                const QImage picture = m_display->picture(window, file);
                seen = picture.isNull() ? QColor() : picture.pixelColor(40, 40);
                return near(seen, desktopColour(workstation));
            },
            15000);
        check(shows, QStringLiteral("the window shows %1").arg(seen.name()));
        return session;
    }

    std::unique_ptr<SchoolSim> m_school;
    std::unique_ptr<TestDisplay> m_display;
    std::unique_ptr<ProgramRun> m_run;
    QTemporaryDir m_logs;
    FreeRdpClients m_clients;
    int m_takeOvers = 0;
};

QTEST_MAIN(tst_TakeOver)
#include "tst_takeover.moc"
