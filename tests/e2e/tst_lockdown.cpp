// The school's SSH server locked down as the README tells the school's ICT: OpenSSH's sshd
// serves the test school with the README's own block for rdpuser. The program connects and
// takes over through it; every other forward is refused by the server. As root, in a
// network and mount namespace of its own (the web server on port 80, the user rdpuser).

#include "freerdpclients.h"
#include "programrun.h"
#include "sshtestsupport.h"
#include "takeover/remotedesktoplauncher.h"
#include "testdisplay.h"

#include <QLocalServer>
#include <QRegularExpression>
#include <QScopeGuard>

namespace
{

// The heading is looked up as a whole line of README.md with indexOf, so it must match the
// README's line character for character.
const QString blockHeading = QStringLiteral("### Locking down `rdpuser`");

/// The first fenced block under the README's heading, "" when it has none.
QString readmeBlock(const QString& heading)
{
    // When WPP_SOURCE_DIR is unset or the README cannot be opened, an empty string comes back, and
    // initTestCase reports it as a missing Match block.
    QFile readme(qEnvironmentVariable("WPP_SOURCE_DIR") + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    QStringList block;
    bool inside = false;
    // A missing heading makes indexOf return -1, so i starts at 0 and the i > 0 test ends the loop
    // before any line is read, returning empty.
    for (qsizetype i = lines.indexOf(heading) + 1; i > 0 && i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        // The first fence opens the block and the second closes it. For example, the lines "```",
        // "Match User rdpuser", "    X", "```" give "Match User rdpuser\n    X\n", ending in a
        // newline so it can be written to a file as it stands.
        if (line.startsWith(QLatin1String("```"))) {
            if (inside)
                return block.join(QLatin1Char('\n')) + QLatin1Char('\n');
            inside = true;
        } else if (inside) {
            block << line;
        } else if (line.startsWith(QLatin1Char('#'))) {
            break;
        }
    }
    return {};
}

// exitCode stays -1 when the client hung and was killed or ended abnormally, so it never matches
// the 0 or 255 the tests look for.
struct SshResult {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

} // namespace

class tst_Lockdown : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Skipped as a whole when the namespace cannot be had, since every test here needs the
        // school's sshd.
        if (!inNetworkNamespace())
            QSKIP("needs root: OpenSSH's sshd with the user rdpuser and the web server on port "
                  "80, in a network and mount namespace of the test's own");
        m_block = readmeBlock(blockHeading);
        QVERIFY2(
            m_block.startsWith(QLatin1String("Match User rdpuser\n")),
            qPrintable(
                QStringLiteral("no Match block under \"%1\" in README.md: ").arg(blockHeading) +
                m_block));
        // The later replace rewrites this PermitOpen line. The trailing space requires the block
        // to list more targets after localhost:80.
        QVERIFY(m_block.contains(QLatin1String("\n    PermitOpen localhost:80 ")));
        QFile file(m_files.filePath(QStringLiteral("block")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_block.toUtf8());
        file.close();

        SchoolSim::Options options;
        options.password = TestPassword;
        options.bootDelaySeconds = 1;
        options.rdp = true;
        options.openSshBlock = file.fileName();
        m_school = std::make_unique<SchoolSim>(options);
        QVERIFY2(m_school->isReady(), "the test school did not start");
        // The block permits localhost:80, so the school's scripts must answer on port 80 for the
        // program's own forward to be allowed.
        QCOMPARE(m_school->webPort(), 80);
        // The server runs the README's block, with the school's own workstations listed.
        const QString config = QString::fromUtf8(m_school->readFile(QStringLiteral("sshd_config")));
        QString expected = m_block;
        // Everything after "PermitOpen localhost:80" is replaced by the four workstation addresses
        // at 3389, giving "PermitOpen localhost:80 a1:3389 a2:3389 a3:3389 a4:3389". endsWith
        // requires the Match block to close the server's config.
        expected.replace(QRegularExpression(QStringLiteral("(PermitOpen localhost:80)[^\n]*")),
                         QStringLiteral("\\1 %1:3389 %2:3389 %3:3389 %4:3389")
                             .arg(m_school->address(1), m_school->address(2), m_school->address(3),
                                  m_school->address(4)));
        QVERIFY2(config.endsWith(expected), qPrintable(config));

        QFile askpass(m_files.filePath(QStringLiteral("askpass")));
        QVERIFY(askpass.open(QIODevice::WriteOnly));
        // The script prints the password from the environment. startSsh sets LOCKDOWN_PASSWORD and
        // forces SSH_ASKPASS, so ssh gets the password without a terminal.
        askpass.write("#!/bin/sh\nprintf '%s\\n' \"$LOCKDOWN_PASSWORD\"\n");
        askpass.close();
        QVERIFY(askpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    void connectListsTheWorkstations()
    {
        // The run made here stays in m_run for the later tests, so takeOverShowsTheDesktop depends
        // on this test having passed first, as test functions run in declaration order.
        m_run = std::make_unique<ProgramRun>(QStringLiteral("47700"));
        QVERIFY(m_run->started);
        m_run->connect(*m_school);
        QVERIFY2(m_run->program.list->isVisible(),
                 qPrintable(m_run->messages().join(QLatin1Char('|'))));
        // Four entries, the same four workstations the server's PermitOpen line lists.
        QCOMPARE(m_run->program.list->cboPCSelect->count(), 4);
        QVERIFY(sshdLog().contains("Accepted password for rdpuser"));
        // No denied forward in the log: the program's connect asked only for targets the block
        // allows.
        QCOMPARE(sshdLog().count("but the request was denied"), 0);
    }

    void takeOverShowsTheDesktop()
    {
        QVERIFY(m_run && m_run->program.list->isVisible());
        TestDisplay display;
        QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
        const FreeRdpClients clients;
        QVERIFY2(!clients.any().isEmpty(), "no FreeRDP client");
        // Points the chosen FreeRDP client at the Xvfb display made above. The settings file tells
        // the launcher which client to start.
        qputenv("DISPLAY", display.name().toLocal8Bit());
        WriteIniValue(m_run->program.paths.SettingsFile, QStringLiteral("General"),
                      QStringLiteral("RdpClient"), clients.any());
        RemoteDesktopLauncher& launcher = *m_run->program.launcher;
        // Declared after display, so it is destroyed first: the clients are stopped, with a wait
        // of up to 20 s, before the display goes away.
        const auto stop = qScopeGuard([&launcher] {
            launcher.stopClients();
            (void)QTest::qWaitFor([&launcher] { return !launcher.clientRunning(); }, 20000);
        });
        const QString address = m_school->address(1);
        // The log's size before the take-over, so only lines written after it are searched for the
        // activation.
        const qsizetype logStart = m_school->desktopLog(address).size();
        m_run->boxes.boxes.clear(); // the workstation's certificate is trusted ("Ja")

        QVERIFY(m_run->takeOver(QStringLiteral("lokaal01")));

        QCOMPARE(m_run->wakeUpEnd(), QStringLiteral("finished"));
        QCOMPARE(m_run->wakeUp->clientIP, address);
        QVERIFY2(m_run->messages().isEmpty(), qPrintable(m_run->messages().join(QLatin1Char('|'))));
        // Exactly one question was asked, the workstation's certificate.
        QCOMPARE(m_run->questions().size(), 1);
        QVERIFY(launcher.clientRunning());
        // The client's session became active at the workstation's desktop server, reached
        // through OpenSSH's forward.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return m_school->desktopLog(address).mid(logStart).contains(
                             "is activated");
                     },
                     30000),
                 m_school->desktopLog(address).right(1500).constData());
        QCOMPARE(sshdLog().count("but the request was denied"), 0);
    }

    void onlyTheBlocksTargetsAreOpened_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port"); // 0: the SSH server's own
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the scripts") << "localhost" << 80 << true;
        // An empty host stands for the first workstation's address, filled in when the test runs.
        QTest::newRow("a workstation's desktop") << "" << 3389 << true;
        // The same server as the allowed "localhost" row, named by address instead. The block
        // lists localhost by name, and the test expects this request to be refused.
        QTest::newRow("the scripts by address") << "127.0.0.1" << 80 << false;
        QTest::newRow("the server's SSH port") << "127.0.0.1" << 22 << false;
        QTest::newRow("the SSH server itself") << "127.0.0.1" << 0 << false;
        QTest::newRow("a workstation's other port") << "" << 445 << false;
        QTest::newRow("an address not listed") << "127.0.0.99" << 3389 << false;
        QTest::newRow("a host elsewhere") << "192.0.2.10" << 3389 << false;
    }
    void onlyTheBlocksTargetsAreOpened()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, allowed);
        if (host.isEmpty())
            host = m_school->address(1);
        if (port == 0)
            port = m_school->sshPort();
        // The exact sshd log line for a refused forward to this host and port. Counting it before
        // and after shows whether this request added one.
        const QByteArray denied = QStringLiteral("to connect to host %1 port %2, but the "
                                                 "request was denied.")
                                      .arg(host)
                                      .arg(port)
                                      .toUtf8();
        const qsizetype before = sshdLog().count(denied);

        // -W joins ssh's standard input and output to host:port through the server, so the HTTP
        // request goes to the target itself.
        const SshResult result =
            ssh({QStringLiteral("-W"), QStringLiteral("%1:%2").arg(host).arg(port)}, {},
                "GET /rdp/test.php HTTP/1.0\r\n\r\n");

        if (allowed) {
            QVERIFY2(result.exitCode == 0, result.errors.constData());
            if (port == 80)
                QVERIFY2(result.output.endsWith("\r\n\r\nok"), result.output.constData());
            QCOMPARE(sshdLog().count(denied), before);
        } else {
            // 255 is ssh's exit code for its own failures. ExitOnForwardFailure makes the refused
            // -W channel end the client.
            QCOMPARE(result.exitCode, 255);
            QVERIFY2(result.errors.contains("administratively prohibited"),
                     result.errors.constData());
            QCOMPARE(sshdLog().count(denied), before + 1);
        }
    }

    void nothingElseIsGiven_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("a command")
            << QStringList() << QStringList{QStringLiteral("cat")} << QByteArray();
        QTest::newRow("a shell on a terminal")
            << QStringList{QStringLiteral("-tt")} << QStringList()
            << QByteArray("PTY allocation request failed");
        QTest::newRow("a forward back from the server")
            << QStringList{QStringLiteral("-N"), QStringLiteral("-R"),
                           QStringLiteral("127.0.0.1:0:127.0.0.1:80")}
            << QStringList() << QByteArray("remote port forwarding failed");
    }
    void nothingElseIsGiven()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, command);
        QFETCH(QByteArray, error);

        const SshResult result = ssh(options, command, "hallo\n");

        // Logged in, and then refused.
        QVERIFY2(result.exitCode > 0 && !result.errors.contains("Permission denied"),
                 result.errors.constData());
        QVERIFY2(result.errors.contains(error), result.errors.constData());
        // "hallo" must not come back: cat would echo it if the server had run the command.
        QVERIFY2(!result.output.contains("hallo"), result.output.constData());
    }

    void noForwardToTheServersSockets()
    {
        // A socket on the server that rdpuser could otherwise open.
        QTemporaryDir folder;
        // Others get only search permission on the folder, so rdpuser can reach the socket by its
        // path. WorldAccessOption makes the socket itself open to all users.
        QVERIFY(QFile::setPermissions(folder.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ExeOther));
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(server.listen(folder.filePath(QStringLiteral("socket"))));
        const quint16 port = freePort();
        QProcess forward;
        startSsh(forward,
                 {QStringLiteral("-N"), QStringLiteral("-L"),
                  QStringLiteral("127.0.0.1:%1:%2").arg(port).arg(server.fullServerName())},
                 {});
        const auto stop = qScopeGuard([&forward] {
            forward.kill();
            forward.waitForFinished(5000);
        });
        // Waits until the local listener is up or ssh has exited. The next check tells which,
        // showing ssh's errors if it ended.
        QVERIFY(QTest::qWaitFor(
            [&] { return listensInTcpTable(port) || forward.state() == QProcess::NotRunning; },
            20000));
        QVERIFY2(listensInTcpTable(port), forward.readAllStandardError().constData());

        QVERIFY(closedWithoutAnswerPumping(port));

        QVERIFY(!server.hasPendingConnections());
        // Refused for the kind of forward, before PermitOpen's list is looked at.
        QVERIFY(QTest::qWaitFor(
            [&] { return sshdLog().contains("refused streamlocal port forward"); }, 5000));
    }

    void cleanupTestCase()
    {
        // The program's run goes before the school it is connected to.
        m_run.reset();
        m_school.reset();
    }

private:
    QByteArray sshdLog() const { return m_school->readFile(QStringLiteral("sshd.log")); }

    /// Starts OpenSSH's client, logged in as rdpuser with the password: options, the
    /// server, then the command.
    void startSsh(QProcess& process, const QStringList& options, const QStringList& command)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_ASKPASS"), m_files.filePath(QStringLiteral("askpass")));
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        env.insert(QStringLiteral("LOCKDOWN_PASSWORD"), m_school->password());
        process.setProcessEnvironment(env);
        // -F /dev/null keeps user and system ssh configs out. accept-new takes the school's fresh
        // host key into the test's own known_hosts file without a prompt.
        QStringList arguments{QStringLiteral("-F"), QStringLiteral("/dev/null"),
                              QStringLiteral("-p"), QString::number(m_school->sshPort()),
                              QStringLiteral("-l"), QStringLiteral("rdpuser")};
        for (const char* option :
             {"StrictHostKeyChecking=accept-new", "PreferredAuthentications=password",
              "NumberOfPasswordPrompts=1", "ExitOnForwardFailure=yes", "ConnectTimeout=10"})
            arguments << QStringLiteral("-o") << QString::fromLatin1(option);
        arguments << QStringLiteral("-o")
                  << QStringLiteral("UserKnownHostsFile=") +
                         m_files.filePath(QStringLiteral("known_hosts"));
        // Options go before the host and the command after it, the order ssh reads its arguments
        // in.
        process.start(QStringLiteral("ssh"),
                      arguments + options + QStringList{QStringLiteral("127.0.0.1")} + command);
    }

    /// OpenSSH's client run to its end (startSsh); input is its standard input. The event
    /// loop runs meanwhile.
    SshResult ssh(const QStringList& options, const QStringList& command, const QByteArray& input)
    {
        QProcess process;
        startSsh(process, options, command);
        // Closing the write channel gives ssh end of input, so cat or a -W forward sees the whole
        // input and then its end.
        process.write(input);
        process.closeWriteChannel();
        // Waits up to 30 s with the event loop running. On a timeout ssh is killed and a default
        // SshResult, with exitCode -1, is returned.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    QString m_block;
    QTemporaryDir m_files;
    std::unique_ptr<SchoolSim> m_school;
    std::unique_ptr<ProgramRun> m_run;
};

int main(int argc, char** argv)
{
    // A non-negative value is returned as this process's exit code. The tests themselves run only
    // after a negative return.
    const int namespaced = runInNetworkNamespace(argc, argv);
    if (namespaced >= 0)
        return namespaced;
    QApplication app(argc, argv);
    tst_Lockdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockdown.moc"
