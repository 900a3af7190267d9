// SshTunnel as a Windows program, through the test school's SSH server, which
// run-with-school.sh runs beside it on the same loopback.

#include "ssh/sshtunnel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <memory>

namespace
{

// Every wait for a connection, an answer or the child process gives up after this many
// milliseconds, which is one minute.
constexpr int WaitMs = 60000;
// HTTP/1.0 with Connection: close makes the web server close the connection after its answer. That
// close is how exchange() knows the whole reply has arrived.
const QByteArray ListRequest =
    "GET /rdp/wppclist.php HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// Binds to a loopback port the system picks and returns its number. The server closes again on
// return, so the port is free but not reserved for the caller. Returns 0 when listening fails,
// which the tests reject with QVERIFY(port).
quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

/// Sends request to 127.0.0.1:port and reads to the end while the event loop runs; "" when
/// the connection ended without an answer, "<no connection>" when none was made, and
/// "<no end>" follows what came when it did not end within a minute.
QByteArray exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    // A connection closed at once is over before the wait looks at its state.
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { connected = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The wait ends as soon as the socket has left the lookup and connecting states, whether the
    // connect succeeded or failed.
    const bool settled = QTest::qWaitFor(
        [&] {
            return socket.state() != QAbstractSocket::ConnectingState &&
                   socket.state() != QAbstractSocket::HostLookupState;
        },
        WaitMs);
    // A timed-out wait and a refused or failed connect both give "<no connection>"; only a socket
    // that reached connected goes on to send.
    if (!settled || !connected)
        return "<no connection>";
    socket.write(request);
    QByteArray answer;
    const bool ended = QTest::qWaitFor(
        [&] {
            // Reading inside the predicate drains the socket while waiting, so the answer builds
            // up piece by piece until the peer closes.
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs);
    // A last read picks up bytes that arrived together with the close.
    answer += socket.readAll();
    return ended ? answer : answer + "<no end>";
}

/// The same from another process of this user: this program run with --get.
QByteArray exchangeFromOtherProcess(quint16 port)
{
    QProcess client;
    // The child is this same program. main() sees --get and the port, runs exchange() there, and
    // writes the answer to standard output.
    client.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--get"), QString::number(port)});
    // A child still running after WaitMs is killed, and whatever it wrote before that is still
    // returned.
    if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, WaitMs))
        client.kill();
    return client.readAllStandardOutput();
}

/// The school's password attempts so far, from its state folder.
int schoolLogins()
{
    // The environment gives the folder as a Unix path, and the Z: prefix is the drive through
    // which that path is reached from the Windows side.
    QFile file(QStringLiteral("Z:") + qEnvironmentVariable("WPP_SCHOOL_STATE") +
               QStringLiteral("/logins"));
    // A missing or unreadable file counts as zero attempts, and so does content that toInt cannot
    // parse.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

} // namespace

// initTestCase reads the server's port and password once. init gives each test an empty
// known_hosts folder and cleared signal records, and each test builds its own tunnel through
// makeTunnel.
class tst_WinSshTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void webScriptAnswersThroughTheForward();
    void anotherProcessOfThisUserIsServed();
    void serverReachedByName();
    void wrongPasswordIsRefusedOnce();
    void closedPortIsNamed();
    void portInUseFailsToStart();

private:
    std::unique_ptr<SshTunnel> makeTunnel(const QString& password);

    quint16 m_sshPort = 0;
    QString m_password;
    std::unique_ptr<QTemporaryDir> m_dataDir;
    // Host-key questions the tunnel raised in the current test, filled by makeTunnel's handler.
    QStringList m_questions;
    // Session step texts the tunnel reported in the current test.
    QStringList m_steps;
};

void tst_WinSshTunnel::initTestCase()
{
    // An unset or non-numeric variable gives port 0, which fails the check below.
    m_sshPort = quint16(qEnvironmentVariableIntValue("WPP_SCHOOL_SSH_PORT"));
    m_password = qEnvironmentVariable("WPP_SCHOOL_PASSWORD");
    QVERIFY2(m_sshPort && !m_password.isEmpty(),
             "run through tests/windows/run-with-school.sh, which starts the test school");
}

void tst_WinSshTunnel::init()
{
    // Replacing the pointer removes the previous test's folder. The new known_hosts file therefore
    // starts empty, and every test's tunnel meets the server key as unknown.
    m_dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dataDir->isValid());
    m_questions.clear();
    m_steps.clear();
}

std::unique_ptr<SshTunnel> tst_WinSshTunnel::makeTunnel(const QString& password)
{
    auto tunnel = std::make_unique<SshTunnel>(m_dataDir->filePath(QStringLiteral("known_hosts")));
    SshTunnel* raw = tunnel.get();
    // Each unknown-key question is recorded and accepted at once, so the session goes on to the
    // password. The tunnel is the connection's context, so the handler goes away with it.
    connect(raw, &SshTunnel::hostKeyUnknown, raw, [this, raw](const QString& question) {
        m_questions << question;
        raw->answerHostKey(true);
    });
    connect(raw, &SshTunnel::sessionStep, raw, [this](const QString& step) { m_steps << step; });
    tunnel->SetServerHost(QStringLiteral("127.0.0.1"));
    tunnel->SetServerPort(m_sshPort);
    tunnel->SetLogin(QStringLiteral("rdpuser"));
    tunnel->SetPassword(password);
    tunnel->SetTargetHost(QStringLiteral("localhost"));
    // The forward targets port 80 on localhost as the SSH server sees it, the school's web server.
    tunnel->SetTargetPort(80);
    return tunnel;
}

void tst_WinSshTunnel::webScriptAnswersThroughTheForward()
{
    auto tunnel = makeTunnel(m_password);
    const quint16 port = freePort();
    QVERIFY(port);
    QVERIFY2(tunnel->StartListening(port), qPrintable(tunnel->LastErrorText()));
    // ListeningPort must report exactly the requested port, not some other one.
    QCOMPARE(tunnel->ListeningPort(), port);

    const QByteArray answer = exchange(port, ListRequest);
    QVERIFY2(answer.startsWith("HTTP/1.") && answer.contains(" 200 "),
             qPrintable(answer + "\n" + tunnel->LastErrorText()));
    QVERIFY2(answer.contains("\n02:57:50:00:00:01,LOKAAL01,geen,2\n"), answer.constData());
    QVERIFY2(answer.endsWith("\n#"), answer.constData());
    // Exactly one question is expected because known_hosts was empty at the start of this test.
    QCOMPARE(m_questions.size(), 1);
    QVERIFY2(m_questions.first().contains(QStringLiteral("SHA256:")),
             qPrintable(m_questions.first()));
    QVERIFY2(m_steps.contains(QStringLiteral("Aangemeld als rdpuser")),
             qPrintable(m_steps.join(u'\n')));

    // A second connection goes over the same session.
    QVERIFY(exchange(port, ListRequest).endsWith("\n#"));
    // Still one login after the second exchange shows that the session was reused, not opened
    // again.
    QCOMPARE(m_steps.count(QStringLiteral("Aangemeld als rdpuser")), 1);

    // The worker wakes at once for a stop, and the port is free again afterwards.
    QElapsedTimer stop;
    stop.start();
    // CloseAll must return true and take well under the 1000 given to it, which the elapsed check
    // below measures.
    QVERIFY(tunnel->CloseAll(1000));
    QVERIFY2(stop.elapsed() < 1000, qPrintable(QString::number(stop.elapsed())));
    QVERIFY(!tunnel->IsListening());
    QTcpServer again;
    // A second bind to the same port succeeds only if the tunnel released its listener.
    QVERIFY2(again.listen(QHostAddress::LocalHost, port), qPrintable(again.errorString()));
}

void tst_WinSshTunnel::anotherProcessOfThisUserIsServed()
{
    auto tunnel = makeTunnel(m_password);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // The spy's first argument, if any, is shown on failure to explain why the other process was
    // turned away.
    QSignalSpy refused(tunnel.get(), &SshTunnel::connectionRefused);
    const QByteArray answer = exchangeFromOtherProcess(port);
    QVERIFY2(answer.endsWith("\n#"),
             qPrintable(answer + "\n" + refused.value(0).value(0).toString()));
    QCOMPARE(refused.size(), 0);
}

void tst_WinSshTunnel::serverReachedByName()
{
    auto tunnel = makeTunnel(m_password);
    // Replaces makeTunnel's address with a name, so the host must be resolved before connecting.
    tunnel->SetServerHost(QStringLiteral("localhost"));
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    const QByteArray answer = exchange(port, ListRequest);
    QVERIFY2(answer.endsWith("\n#"), qPrintable(answer + "\n" + tunnel->LastErrorText()));
}

void tst_WinSshTunnel::wrongPasswordIsRefusedOnce()
{
    const QString wrong = QStringLiteral("niet-het-wachtwoord");
    auto tunnel = makeTunnel(wrong);
    // The server's counter before this test, so that the login attempts this test causes can be
    // counted.
    const int before = schoolLogins();
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // An empty answer means the tunnel accepted the connection and then closed it without
    // forwarding anything.
    QCOMPARE(exchange(port, ListRequest), QByteArray());
    QCOMPARE(tunnel->LastFailure(), SshFailure::PasswordRefused);
    QVERIFY2(tunnel->LastErrorText().contains(QStringLiteral("weigert de aanmelding van rdpuser")),
             qPrintable(tunnel->LastErrorText()));
    QVERIFY(!tunnel->LastErrorText().contains(wrong));
    // Later connections are closed without a new login.
    QCOMPARE(exchange(port, ListRequest), QByteArray());
    QVERIFY(tunnel->CloseAll(1000));
    // Two connections but one more attempt at the server: the refusal is remembered and not tried
    // again.
    QCOMPARE(schoolLogins(), before + 1);
}

void tst_WinSshTunnel::closedPortIsNamed()
{
    auto tunnel = makeTunnel(m_password);
    // A port that was just released and that nothing listens on, so the SSH connect is refused.
    tunnel->SetServerPort(freePort());
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(exchange(port, ListRequest), QByteArray());
    QCOMPARE(tunnel->LastFailure(), SshFailure::NoListener);
    QVERIFY2(tunnel->LastErrorText().startsWith(QStringLiteral("Geen verbinding met SSH-server")),
             qPrintable(tunnel->LastErrorText()));
    // A refused connect is seen at once, not at the end of the set-up's time limit.
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
}

void tst_WinSshTunnel::portInUseFailsToStart()
{
    QTcpServer other;
    // Port 0 lets the system pick; the tunnel is then told to listen on the same port.
    QVERIFY(other.listen(QHostAddress::LocalHost));
    auto tunnel = makeTunnel(m_password);
    QVERIFY(!tunnel->StartListening(other.serverPort()));
    QVERIFY(!tunnel->IsListening());
    // A text follows: the system's own, else one of the forward's (never the bare code).
    const QString prefix =
        QStringLiteral("Lokale poort %1 kan niet worden geopend: ").arg(other.serverPort());
    const QString error = tunnel->LastErrorText();
    // The text after the prefix must not start with "Windows-fout", the form the comment above
    // rules out.
    QVERIFY2(error.startsWith(prefix) &&
                 !error.mid(prefix.size()).startsWith(QStringLiteral("Windows-fout")),
             qPrintable(error));
    qInfo("%s", qPrintable(error));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child mode for exchangeFromOtherProcess: exactly "--get PORT", and no test runs.
    if (argc == 3 && QByteArray(argv[1]) == "--get") {
        const QByteArray answer = exchange(quint16(QByteArray(argv[2]).toUShort()), ListRequest);
        // Binary mode stops the C runtime from turning each \n into \r\n, so the parent gets the
        // bytes unchanged and endsWith("\n#") still holds.
        _setmode(_fileno(stdout), _O_BINARY);
        std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
        return 0;
    }
    tst_WinSshTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winsshtunnel.moc"
