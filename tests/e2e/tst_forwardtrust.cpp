// The forwards serve the teacher alone, against the test school: another program's
// listener on a forward's port, another user's connections, the teacher's own programs
// that the program did not start, and a "localhost" that resolves to ::1 first.

#include "platform/processstart.h"
#include "programrun.h"
#include "ssh/sshtunnel.h"
#include "takeover/remotedesktop.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnels.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <pwd.h>
#include <unistd.h>

namespace
{

bool inPrivateHosts()
{
    return qEnvironmentVariable("WPP_PRIVATE_HOSTS") == QLatin1String("1");
}

struct CurlResult {
    int exitCode = -1;
    QByteArray output;
};

/// curl for url, as the user with this id and group when user is set.
CurlResult curl(const QString& url, std::optional<passwd> user = std::nullopt)
{
    QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--max-time"),
                          QStringLiteral("30"),  QStringLiteral("--noproxy"),
                          QStringLiteral("*"),   url};
    QString program = QStringLiteral("curl");
    if (user) {
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(user->pw_uid),
                                QStringLiteral("--regid=%1").arg(user->pw_gid),
                                QStringLiteral("--clear-groups")} +
                    arguments;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    process.start(program, arguments);
    // The event loop runs meanwhile: the forwards report through it.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput()};
}

/// curl for url with the extra header (none when empty), started detached: a program of this
/// user that the program did not start.
CurlResult detachedCurl(const QString& url, const QString& header)
{
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("curl"));
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("out=$1; shift; \"$@\" >\"$out.body\"; "
                                         "echo $? >\"$out.part\"; mv \"$out.part\" \"$out.code\""),
                          QStringLiteral("sh"),
                          result,
                          QStandardPaths::findExecutable(QStringLiteral("curl")),
                          QStringLiteral("-s"),
                          QStringLiteral("--max-time"),
                          QStringLiteral("30"),
                          QStringLiteral("--noproxy"),
                          QStringLiteral("*")};
    if (!header.isEmpty())
        arguments << QStringLiteral("-H") << header;
    arguments << url;
    if (!ProcessStart::StartDetached(QStringLiteral("/bin/sh"), arguments).isEmpty())
        return {};
    // The event loop runs meanwhile: the forwards report through it.
    QFile code(result + QStringLiteral(".code"));
    if (!QTest::qWaitFor([&] { return code.exists(); }, 60000) || !code.open(QIODevice::ReadOnly))
        return {};
    QFile body(result + QStringLiteral(".body"));
    if (!body.open(QIODevice::ReadOnly))
        return {};
    bool number = false;
    const int exitCode = code.readAll().trimmed().toInt(&number);
    return {number ? exitCode : -1, body.readAll()};
}

} // namespace

class tst_ForwardTrust : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The run in the private mount namespace makes its own school.
        if (inPrivateHosts())
            return;
        SchoolSim::Options options;
        options.bootDelaySeconds = 1;
        options.firstAddress = 71;
        m_school = std::make_unique<SchoolSim>(options);
        QVERIFY2(m_school->isReady(), "the test school did not start");
        m_run = std::make_unique<ProgramRun>(QStringLiteral("47300"));
        QVERIFY(m_run->started);
        m_run->connect(*m_school);
        QVERIFY2(m_run->program.list->isVisible(),
                 qPrintable(m_run->messages().join(QLatin1Char('|'))));
    }
    void cleanupTestCase()
    {
        m_run.reset();
        m_school.reset();
    }

    // Another program listens on the port the take-over would choose, taken after the
    // program last read the TCP table: the desktop forward moves to a free port, and the
    // certificate probe reaches the workstation through it.
    void foreignListenerOnTheDesktopPortGetsNothing()
    {
        if (inPrivateHosts())
            QSKIP("runs outside the private mount namespace");
        ProgramRun& run = *m_run;
        const quint16 chosen = run.program.ports->NextFreePort(run.program.ports->PCpoort);
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, chosen));
        const int connectionsBefore = workstationConnections();
        run.boxes.boxes.clear();

        QVERIFY(takeOverWithBrokenClient());

        QCOMPARE(run.wakeUpEnd(), QStringLiteral("finished"));
        QVERIFY(!squatter.waitForNewConnection(0));
        QVERIFY(!squatter.hasPendingConnections());
        const quint16 port = run.program.ports->PCpoort;
        QVERIFY(port != chosen);
        QVERIFY(port != run.program.ports->PHPpoort);
        QCOMPARE(run.program.tunnels->DesktopTunnel().ListeningPort(), port);
        QVERIFY(run.program.ports->pcPortActive);
        QVERIFY(!run.messages().contains(NoFreePortMessage()));
        // The probe went through the forward to the workstation.
        QTRY_VERIFY_WITH_TIMEOUT(workstationConnections() > connectionsBefore, 30000);
    }

    // Another user on the machine reaches neither forward; the teacher's own requests go on.
    void otherUsersConnectionsAreClosed()
    {
        if (inPrivateHosts())
            QSKIP("runs outside the private mount namespace");
        const passwd* found = ::getpwnam("nobody");
        if (::geteuid() != 0 || !found)
            QSKIP("needs root and the user nobody: the other user's requests run as nobody");
        const passwd nobody = *found;
        ProgramRun& run = *m_run;
        if (!run.program.tunnels->DesktopTunnel().IsListening())
            QVERIFY(takeOverWithBrokenClient());
        run.program.shell.debugmode = true;
        const auto quiet = qScopeGuard([&run] { run.program.shell.debugmode = false; });
        run.boxes.boxes.clear();

        const QString web =
            QStringLiteral("http://127.0.0.1:%1/rdp/test.php").arg(run.program.ports->PHPpoort);
        const CurlResult other = curl(web, nobody);
        QVERIFY2(other.exitCode != 0 && other.exitCode != -1, qPrintable(other.output));
        QCOMPARE(other.output, QByteArray());
        const CurlResult teacher = curl(web);
        QCOMPARE(teacher.exitCode, 0);
        QCOMPARE(teacher.output, QByteArray("ok"));

        const quint16 desktopPort = run.program.tunnels->DesktopTunnel().ListeningPort();
        QVERIFY(desktopPort != 0);
        const int before = workstationConnections();
        const CurlResult otherDesktop =
            curl(QStringLiteral("http://127.0.0.1:%1/").arg(desktopPort), nobody);
        QVERIFY(otherDesktop.exitCode != 0);
        // The teacher's connection reaches the workstation, and it is the only one.
        QTcpSocket desktop;
        desktop.connectToHost(QHostAddress::LocalHost, desktopPort);
        QVERIFY(desktop.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(workstationConnections() > before, 30000);
        QCOMPARE(workstationConnections(), before + 1);

        // Each closed connection left a debug line naming the other user, once its burst
        // of refusals was over.
        QStringList lines;
        const auto refusals = [&] {
            lines.clear();
            for (const auto& box : run.boxes.boxes) {
                if (box.text.contains(QStringLiteral("gesloten")))
                    lines << box.text;
            }
            return lines.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(refusals(), 2, 10000);
        for (const QString& line : lines)
            QVERIFY2(line.contains(QString::number(nobody.pw_uid)), qPrintable(line));
    }

    // A program of the teacher's own user that the program did not start (a browser page,
    // here curl started detached) reaches neither forward, whatever Host it names; the
    // program's own requests and the programs it starts go on.
    void teachersOtherProgramsGetNothing()
    {
        if (inPrivateHosts())
            QSKIP("runs outside the private mount namespace");
        ProgramRun& run = *m_run;
        if (!run.program.tunnels->DesktopTunnel().IsListening())
            QVERIFY(takeOverWithBrokenClient());
        const quint16 desktopPort = run.program.tunnels->DesktopTunnel().ListeningPort();
        QVERIFY(desktopPort != 0);
        run.program.shell.debugmode = true;
        const auto quiet = qScopeGuard([&run] { run.program.shell.debugmode = false; });
        run.boxes.boxes.clear();
        const int before = workstationConnections();

        const QStringList urls{
            QStringLiteral("http://127.0.0.1:%1/rdp/test.php").arg(run.program.ports->PHPpoort),
            QStringLiteral("http://127.0.0.1:%1/").arg(desktopPort)};
        const QStringList hosts{QString(), QStringLiteral("Host: school.example")};
        for (const QString& url : urls) {
            for (const QString& host : hosts) {
                const CurlResult outside = detachedCurl(url, host);
                QVERIFY2(outside.exitCode != 0 && outside.exitCode != -1,
                         qPrintable(url + QLatin1Char(' ') + host));
                QCOMPARE(outside.output, QByteArray());
            }
        }
        // Each was closed before a channel opened and counted in a debug line naming curl
        // (refusals close together share one line).
        const auto closedLines = [&run] {
            QStringList lines;
            for (const auto& box : run.boxes.boxes) {
                if (box.text.contains(QStringLiteral("gesloten")))
                    lines << box.text;
            }
            return lines;
        };
        const auto closedConnections = [&] {
            static const QRegularExpression count(QStringLiteral(R"((\d+) verbindingen op)"));
            int closed = 0;
            for (const QString& line : closedLines()) {
                const QRegularExpressionMatch many = count.match(line);
                closed += many.hasMatch() ? many.captured(1).toInt() : 1;
            }
            return closed;
        };
        QTRY_COMPARE_WITH_TIMEOUT(closedConnections(), int(urls.size() * hosts.size()), 10000);
        static const QRegularExpression curlProcess(
            QStringLiteral(R"(ander programma, curl \(proces \d+\),)"));
        for (const QString& line : closedLines())
            QVERIFY2(curlProcess.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(workstationConnections(), before);

        // A program the program started is served.
        const CurlResult child = curl(urls.first());
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.output, QByteArray("ok"));
        // The program's own requests: a take-over asks the school and probes the workstation.
        run.program.shell.debugmode = false;
        QVERIFY(takeOverWithBrokenClient());
        QCOMPARE(run.wakeUpEnd(), QStringLiteral("finished"));
        QTRY_VERIFY_WITH_TIMEOUT(workstationConnections() > before, 30000);
    }

    // With "::1 localhost" first in the hosts file, another program's listener on [::1] at
    // the web forward's port gets none of the school requests.
    void ipv6LoopbackListenerGetsNoRequest()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the hosts file is replaced in a private mount namespace");
        if (!inPrivateHosts()) {
            QTemporaryDir dir;
            const QString hosts = dir.filePath(QStringLiteral("hosts"));
            QFile file(hosts);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n");
            file.close();
            QProcess inner;
            inner.setProcessChannelMode(QProcess::MergedChannels);
            inner.start(QStringLiteral("/bin/sh"),
                        {QStringLiteral(WPP_PRIVATE_HOSTS_SCRIPT), hosts,
                         QCoreApplication::applicationFilePath(),
                         QStringLiteral("ipv6LoopbackListenerGetsNoRequest")});
            QVERIFY(inner.waitForFinished(240000));
            const QByteArray output = inner.readAll();
            if (output.contains("SKIP   : "))
                QSKIP(output.mid(output.indexOf("SKIP   : ")).constData());
            QVERIFY2(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0,
                     output.constData());
            return;
        }

        const QList<QHostAddress> localhost =
            QHostInfo::fromName(QStringLiteral("localhost")).addresses();
        QVERIFY(!localhost.isEmpty());
        QCOMPARE(localhost.first(), QHostAddress(QHostAddress::LocalHostIPv6));
        SchoolSim::Options options;
        options.firstAddress = 81;
        SchoolSim school(options);
        QVERIFY2(school.isReady(), "the test school did not start");
        ProgramRun run(QStringLiteral("47500"));
        QVERIFY(run.started);
        // Taken after the program chose its ports.
        QTcpServer squatter;
        if (!squatter.listen(QHostAddress::LocalHostIPv6, run.program.ports->PHPpoort))
            QSKIP("no IPv6 loopback address here");
        int squatterConnections = 0;
        connect(&squatter, &QTcpServer::newConnection, &squatter, [&] {
            // Answers as a school would, so a request that came here would be believed.
            while (QTcpSocket* socket = squatter.nextPendingConnection()) {
                socket->write("HTTP/1.0 200 OK\r\n\r\nmsg,nep");
                socket->disconnectFromHost();
                ++squatterConnections;
            }
        });

        run.connect(school);

        QCOMPARE(squatterConnections, 0);
        QVERIFY2(run.program.list->isVisible(), qPrintable(run.messages().join(QLatin1Char('|'))));
        QVERIFY(!run.messages().contains(QStringLiteral("nep")));
        QVERIFY(run.program.list->cboPCSelect->count() > 0);
    }

private:
    /// Connections the school's workstations have had.
    int workstationConnections() const
    {
        return int(m_school->readFile(QStringLiteral("workstations.log"))
                       .count("LOKAAL01: verbinding van"));
    }

    /// "Overnemen" for LOKAAL01 with a remote desktop client that cannot start: the probe
    /// runs, nothing is left running.
    bool takeOverWithBrokenClient()
    {
        QTemporaryDir bin;
        QFile::link(QStandardPaths::findExecutable(QStringLiteral("getent")),
                    bin.filePath(QStringLiteral("getent")));
        QFile fake(bin.filePath(ClientProgramNames().first()));
        if (!fake.open(QIODevice::WriteOnly))
            return false;
        fake.write("geen programma\n");
        fake.close();
        fake.setPermissions(fake.permissions() | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
        // The certificate is not trusted: no client is started.
        m_run->boxes.answers = {BoxAnswer::No};
        const bool ended = m_run->takeOver(QStringLiteral("lokaal01"));
        m_run->boxes.answers.clear();
        return ended;
    }

    std::unique_ptr<SchoolSim> m_school;
    std::unique_ptr<ProgramRun> m_run;
};

QTEST_MAIN(tst_ForwardTrust)
#include "tst_forwardtrust.moc"
