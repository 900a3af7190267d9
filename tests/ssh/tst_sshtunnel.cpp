/*
 * Exercises SshTunnel's local forward end to end, against m_sshd and an echo and a digest TCP
 * target, and re-runs the whole program inside a private network and mount namespace when started
 * as root. Each test builds a tunnel with makeTunnel, which attaches the shared m_answers and
 * points the tunnel at m_sshd and a target port. The test then starts listening on a free loopback
 * port and drives client connections through it with transfer or closedWithoutAnswerPumping, which
 * keep the event loop running so host-key questions reach m_answers. init gives every test an
 * empty known_hosts in a fresh directory, so tests that need a trusted key call trustServer first.
 * Failures are checked through LastFailure, LastErrorText, LastSshErrorText and m_sshd's log, and
 * stops through the listener, the thread count and the client's end of stream.
 */
#include "hostkeyanswers.h"
#include "ssh/sshtunnel.h"
#include "sshtestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

// failureNamesItsCause uses SshFailure as a data column, which QTest stores in a QVariant, so the
// type must be a declared metatype.
Q_DECLARE_METATYPE(SshFailure)

namespace
{

/// The tunnel's text and time from an error file, or an error description.
QString readErrorFile(const QString& path)
{
    QFile file(path);
    // An unreadable file yields a placeholder that can never equal a real error text, so the
    // comparison in errorTextAndFileKeepThePasswordOut fails visibly.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<not readable>");
    QXmlStreamReader xml(&file);
    QString text = QStringLiteral("<no tekst element>");
    // The foutmelding element is entered rather than skipped: continue leaves the reader inside
    // it, so its children come next. Any other element is skipped whole, so a tekst nested deeper
    // is not read, and a later tekst replaces an earlier one.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("foutmelding"))
            continue;
        if (xml.name() == QLatin1String("tekst"))
            text = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    // An XML error takes precedence over any text already read, so a truncated or broken file
    // cannot pass as a match.
    return xml.hasError() ? QStringLiteral("<xml error: %1>").arg(xml.errorString()) : text;
}

/// The threads of this process.
int threadCount()
{
    // Linux keeps one directory per thread under /proc/self/task. The tests compare this count
    // before and after a stop to see that no worker thread outlives it.
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

/// A file laid over a system file (/etc/hosts, /etc/resolv.conf) for this test only: a bind
/// mount inside the test's private mount namespace, which nothing outside it sees.
class BindMount
{
public:
    // m_target is set only as the last step of a successful mount, so a failed or never-called
    // mount unmounts nothing; the umount result is ignored. m_dir, which holds the mounted file,
    // is destroyed only after this body has run.
    ~BindMount()
    {
        if (!m_target.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_target});
    }

    /// "" when target shows content, otherwise why not.
    QString mount(const QString& target, const QByteArray& content)
    {
        // The mount namespace is compared with that of PID 1, so a bind mount is never made in the
        // host's own namespace, where it would replace the system file for everything else.
        if (!inNetworkNamespace() || QFile::symLinkTarget(QStringLiteral("/proc/self/ns/mnt")) ==
                                         QFile::symLinkTarget(QStringLiteral("/proc/1/ns/mnt")))
            return QStringLiteral("needs the private network and mount namespace");
        const QString source = m_dir.filePath(QStringLiteral("file"));
        QFile file(source);
        // A short write counts as a failure, so the mount never shows partial content.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QStringLiteral("cannot write ") + source;
        file.close();
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("--bind"), source, target}) != 0)
            return QStringLiteral("cannot mount over ") + target;
        m_target = target;
        return {};
    }

private:
    QTemporaryDir m_dir;
    QString m_target;
};

/// A name server on 127.0.0.1 port 53 that takes every question and never answers, made the
/// only name server of the test's namespaces. A lookup of Name then waits for half a minute.
class SilentNameServer
{
public:
    // With the resolv.conf that start mounts (timeout:30 attempts:1), one lookup of this name
    // makes a single 30-second try against the silent server.
    static constexpr const char* Name = "school.werkplek.test";

    ~SilentNameServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    /// "" when it runs, otherwise why not.
    QString start()
    {
        // resolv.conf is laid over first, so the socket is opened only when lookups will reach it.
        // The mount lasts as long as m_resolvConf, that is, as long as this object.
        const QString why =
            m_resolvConf.mount(QStringLiteral("/etc/resolv.conf"),
                               "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
        if (!why.isEmpty())
            return why;
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed socket() and a failed bind give the same reason. After a failed bind, m_fd
        // still holds the open socket, which the destructor closes.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return QStringLiteral("port 53 is taken");
        return {};
    }

    /// True when a question arrived within waitMs.
    bool waitForQuestion(int waitMs)
    {
        pollfd question{m_fd, POLLIN, 0};
        // poll returns 1 only when the socket became readable within waitMs. A time-out (0) and an
        // error (-1) both count as no question.
        if (::poll(&question, 1, waitMs) != 1)
            return false;
        char buffer[512];
        // The question is read and dropped. Nothing is ever sent back, which keeps the resolver
        // waiting for its full time-out.
        return ::recv(m_fd, buffer, sizeof buffer, 0) > 0;
    }

private:
    BindMount m_resolvConf;
    int m_fd = -1;
};

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every test function and every row
// of its _data table.
class tst_SshTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listenerIsOnLoopbackOnly();
    void portInUseFailsToStart();
    void dataArrivesIntactBothWays_data();
    void dataArrivesIntactBothWays();
    void halfCloseIsPassedOn();
    void firstContactAsksForTheKey_data();
    void firstContactAsksForTheKey();
    void changedKeyIsRefusedWithWarning();
    void wrongPasswordLogsInOnlyOnce();
    void unreachableServer();
    void failureNamesItsCause_data();
    void failureNamesItsCause();
    void refusedTarget();
    void stopAndRestartOnNewPort();
    void closeAllOfNeverStartedForward();
    void closeAllEndsOpenConnections();
    void errorTextAndFileKeepThePasswordOut_data();
    void errorTextAndFileKeepThePasswordOut();
    void serverReachedByName_data();
    void serverReachedByName();
    void stopsAtOnceWhileTheNameIsLookedUp_data();
    void stopsAtOnceWhileTheNameIsLookedUp();
    void failedPollLeavesNothingListening();
    void unansweredQuestionDoesNotHoldTheStop_data();
    void unansweredQuestionDoesNotHoldTheStop();

private:
    std::unique_ptr<SshTunnel> makeTunnel(quint16 targetPort, const QString& password);
    void trustServer();

    // One sshd and one pair of targets serve all tests. Its log and ports are shared, so tests
    // that count log lines take a count before they act.
    OpenSshServer m_sshd;
    std::unique_ptr<TcpTarget> m_echo;
    std::unique_ptr<TcpTarget> m_digest;
    // Recreated in init; it holds known_hosts and the error files that tests write, and cleanup
    // removes it.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    QString m_knownHosts;
    // Collects the questions and warnings of every tunnel that makeTunnel attaches it to; init
    // clears it, and the tests set its answers and onQuestion hook.
    HostKeyAnswers m_answers;
};

void tst_SshTunnel::initTestCase()
{
    // A QSKIP here skips every test function, since none can run without the server.
    const QString why = m_sshd.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("OpenSSH server: ") + why));
    m_echo = std::make_unique<TcpTarget>(TcpTarget::Mode::Echo, "127.0.0.1");
    m_digest = std::make_unique<TcpTarget>(TcpTarget::Mode::Digest, "127.0.0.1");
}

void tst_SshTunnel::init()
{
    // known_hosts starts absent, so a tunnel's first contact with m_sshd asks about the key unless
    // the test wrote the file or called trustServer.
    m_dataDir = std::make_unique<QTemporaryDir>();
    m_knownHosts = m_dataDir->filePath(QStringLiteral("known_hosts"));
    m_answers.clear();
}

void tst_SshTunnel::cleanup()
{
    m_dataDir.reset();
}

std::unique_ptr<SshTunnel> tst_SshTunnel::makeTunnel(quint16 targetPort, const QString& password)
{
    auto tunnel = std::make_unique<SshTunnel>(m_knownHosts);
    // The answers are attached before listening starts, so a question raised by the first
    // connection already reaches m_answers.
    m_answers.attach(*tunnel);
    tunnel->SetServerHost(QStringLiteral("127.0.0.1"));
    tunnel->SetServerPort(m_sshd.port());
    tunnel->SetLogin(QStringLiteral("rdpuser"));
    tunnel->SetPassword(password);
    tunnel->SetTargetHost(QStringLiteral("127.0.0.1"));
    tunnel->SetTargetPort(targetPort);
    return tunnel;
}

void tst_SshTunnel::trustServer()
{
    QFile file(m_knownHosts);
    // Creates known_hosts empty (or truncates it) before the tunnel starts.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Learn the key the way the user would: one answered question.
    auto tunnel = makeTunnel(m_digest->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // The 10-byte digest transfer can succeed only after the key question was answered with trust
    // and the key stored. The tunnel is destroyed when the function returns, but the stored key
    // stays for the test's own tunnel.
    QVERIFY(transfer(port, 1, 10, 1000, TcpTarget::Mode::Digest));
    // Clears the learning question, so tests that count questions see only their own.
    m_answers.questions.clear();
}

void tst_SshTunnel::listenerIsOnLoopbackOnly()
{
    auto tunnel = makeTunnel(m_echo->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(!tunnel->IsListening());
    QVERIFY(tunnel->StartListening(port));
    // Listening before StartListening returned, and only on 127.0.0.1.
    QVERIFY(listensInTcpTable(port));
    QVERIFY(tunnel->IsListening());
    QVERIFY(!canConnect("127.0.0.2", port));
}

void tst_SshTunnel::portInUseFailsToStart()
{
    auto first = makeTunnel(m_echo->port(), TestPassword);
    auto second = makeTunnel(m_echo->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(first->StartListening(port));
    // The second start on a taken port must fail and report the port in its error text, while the
    // first tunnel keeps listening.
    QVERIFY(!second->StartListening(port));
    QVERIFY(!second->IsListening());
    QVERIFY(second->LastErrorText().contains(QString::number(port)));
    QVERIFY(first->IsListening());
}

void tst_SshTunnel::dataArrivesIntactBothWays_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("size");
    // 48 MiB is 50331648 bytes in a single stream; the other rows test many parallel streams and
    // many one-byte streams. Within a row, transfer gives each connection a growing size starting
    // from this one.
    QTest::newRow("one large stream") << 1 << qint64(48) * 1024 * 1024;
    QTest::newRow("many at once") << 24 << qint64(3) * 1024 * 1024;
    QTest::newRow("many tiny") << 40 << qint64(1);
}

void tst_SshTunnel::dataArrivesIntactBothWays()
{
    QFETCH(int, connections);
    QFETCH(qint64, size);
    auto tunnel = makeTunnel(m_echo->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // Seed 1000 makes the data deterministic, so the echo can be compared byte for byte.
    QVERIFY(transfer(port, connections, size, 1000, TcpTarget::Mode::Echo));
    // The first contact asked once, however many connections came at once.
    QCOMPARE(m_answers.questions.size(), 1);
}

void tst_SshTunnel::halfCloseIsPassedOn()
{
    // The target answers only after it saw the end of the data, through the tunnel.
    auto tunnel = makeTunnel(m_digest->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // The digest target answers only after the end of stream, so these four 1 MiB transfers
    // succeed only when each client's half-close crosses the tunnel.
    QVERIFY(transfer(port, 4, 1024 * 1024, 1000, TcpTarget::Mode::Digest));
}

void tst_SshTunnel::firstContactAsksForTheKey_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void tst_SshTunnel::firstContactAsksForTheKey()
{
    QFETCH(bool, trust);
    // The single queued answer is consumed by the one question this test expects.
    m_answers.answers = {trust};
    auto tunnel = makeTunnel(m_digest->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    if (trust)
        QVERIFY(transfer(port, 1, 1000, 1000, TcpTarget::Mode::Digest));
    else
        QVERIFY(closedWithoutAnswerPumping(port));

    QCOMPARE(m_answers.questions.size(), 1);
    QVERIFY(m_answers.warnings.isEmpty());
    // The question must name sshd's port and the exact fingerprint of its current key.
    QCOMPARE(m_answers.questions.first(),
             QStringLiteral("De SSH-server 127.0.0.1 (poort %1) is nog niet bekend op deze "
                            "computer.\n\nVingerafdruk van de serversleutel:\n%2\n\nVergelijk "
                            "deze vingerafdruk met die van uw ict-er. Wilt u deze server "
                            "vertrouwen?")
                 .arg(m_sshd.port())
                 .arg(m_sshd.fingerprint()));

    QFile knownHosts(m_knownHosts);
    // known_hosts keeps a host on a non-default port as "[host]:port". When the key was refused
    // the file may not exist, in which case open fails and written is false.
    const bool written =
        knownHosts.open(QIODevice::ReadOnly) &&
        knownHosts.readAll().contains(QStringLiteral("[127.0.0.1]:%1").arg(m_sshd.port()).toUtf8());
    QCOMPARE(written, trust);

    if (!trust) {
        QVERIFY(!tunnel->LastErrorText().isEmpty());
        // No second question in the same start.
        QVERIFY(closedWithoutAnswerPumping(port));
        QCOMPARE(m_answers.questions.size(), 1);
    } else {
        // Known now: the next start asks nothing.
        QVERIFY(tunnel->CloseAll(1000));
        // CloseAll comes before the restart on the same port, as in the other restarts.
        QVERIFY(tunnel->StartListening(port));
        QVERIFY(transfer(port, 1, 1000, 1000, TcpTarget::Mode::Digest));
        QCOMPARE(m_answers.questions.size(), 1);
    }
}

void tst_SshTunnel::changedKeyIsRefusedWithWarning()
{
    // A known_hosts line for this host and port carrying a key that sshd does not have.
    const QString stored = m_sshd.otherKnownHostsLine();
    QVERIFY(!stored.isEmpty());
    QFile file(m_knownHosts);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored.toUtf8());
    file.close();

    auto tunnel = makeTunnel(m_digest->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    // QTRY keeps the event loop running, because the warning may arrive after the client's
    // connection has already ended.
    QTRY_COMPARE(m_answers.warnings.size(), 1);
    QVERIFY(m_answers.questions.isEmpty());
    // Guards that the two fingerprints differ; otherwise the text comparison below would prove
    // nothing.
    QVERIFY(m_sshd.otherFingerprint() != m_sshd.fingerprint());
    // The warning names the stored fingerprint first and the server's new one second.
    QCOMPARE(m_answers.warnings.first(),
             QStringLiteral("Let op: de sleutel van SSH-server 127.0.0.1 (poort %1) is "
                            "veranderd.\n\nBekende vingerafdruk:\n%2\nNieuwe vingerafdruk:\n%3"
                            "\n\nEr is geen verbinding gemaakt, want iemand kan zich voordoen "
                            "als de server. Meld dit aan uw ict-er.")
                 .arg(m_sshd.port())
                 .arg(m_sshd.otherFingerprint(), m_sshd.fingerprint()));
    QVERIFY(tunnel->LastErrorText().contains(m_sshd.fingerprint()));

    QVERIFY(file.open(QIODevice::ReadOnly));
    // The refusal must leave known_hosts exactly as written: a changed key is never replaced.
    QCOMPARE(QString::fromUtf8(file.readAll()), stored);
}

void tst_SshTunnel::wrongPasswordLogsInOnlyOnce()
{
    trustServer();
    const QString failed = QStringLiteral("Failed password for rdpuser");
    const QString connection = QStringLiteral("Connection from 127.0.0.1");
    // Counts are taken after trustServer, whose own successful login also appears in the log.
    const int failedBefore = m_sshd.countInLog(failed);
    const int connectionsBefore = m_sshd.countInLog(connection);

    auto tunnel = makeTunnel(m_digest->port(), QStringLiteral("Fout-Wachtwoord-55"));
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // Like the program's retries: several connections, and a restart with the same values.
    for (int i = 0; i < 3; ++i)
        QVERIFY(closedWithoutAnswerPumping(port));
    QVERIFY(tunnel->StopListening());
    QVERIFY(tunnel->CloseAll(1000));
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    // The error text must contain the word "weigert".
    QVERIFY(tunnel->LastErrorText().contains(QStringLiteral("weigert")));

    // Four client connections and a restart with unchanged values must give exactly one failed
    // password and one new connection in sshd's log: after a refusal the tunnel does not log in
    // again with the same values.
    QTRY_COMPARE(m_sshd.countInLog(failed), failedBefore + 1);
    QCOMPARE(m_sshd.countInLog(connection), connectionsBefore + 1);

    // A new password is a new try.
    QVERIFY(tunnel->CloseAll(1000));
    // Per this test, setting a different password lifts the block, and the next start logs in.
    tunnel->SetPassword(TestPassword);
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 1, 1000, 1000, TcpTarget::Mode::Digest));
}

void tst_SshTunnel::unreachableServer()
{
    auto tunnel = makeTunnel(m_digest->port(), TestPassword);
    // A port that was free a moment ago, with nothing listening, stands in for an unreachable
    // server.
    const quint16 nobody = freePort();
    tunnel->SetServerPort(nobody);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    QVERIFY2(tunnel->LastErrorText().contains(QString::number(nobody)),
             qPrintable(tunnel->LastErrorText()));
    // The failure is per connection: the forward keeps listening. No key was received, so there is
    // neither a question nor a warning.
    QVERIFY(tunnel->IsListening());
    QVERIFY(m_answers.questions.isEmpty());
    QVERIFY(m_answers.warnings.isEmpty());
}

void tst_SshTunnel::failureNamesItsCause_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<SshFailure>("cause");
    // Whether LastSshErrorText must carry a message from the SSH library; only the
    // refused-password row expects one.
    QTest::addColumn<bool>("fromLibssh");
    QTest::newRow("unknown name") << "name" << SshFailure::NameNotFound << false;
    QTest::newRow("nothing listens") << "closed" << SshFailure::NoListener << false;
    QTest::newRow("wrong password") << "password" << SshFailure::PasswordRefused << true;
    QTest::newRow("key not trusted") << "no" << SshFailure::KeyNotTrusted << false;
    QTest::newRow("changed key") << "changed" << SshFailure::KeyChanged << false;
}

void tst_SshTunnel::failureNamesItsCause()
{
    QFETCH(QString, situation);
    QFETCH(SshFailure, cause);
    QFETCH(bool, fromLibssh);
    // The password row needs a trusted key so that the login gets as far as the password.
    if (situation == QLatin1String("password"))
        trustServer();
    if (situation == QLatin1String("changed")) {
        QFile file(m_knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes when the block ends, so the line is flushed before the tunnel reads
        // known_hosts.
        file.write(m_sshd.otherKnownHostsLine().toUtf8());
    }
    // Every situation answers the key question with trust except "no".
    m_answers.answers = {situation != QLatin1String("no")};
    auto tunnel = makeTunnel(m_digest->port(), situation == QLatin1String("password")
                                                   ? QStringLiteral("Fout-Wachtwoord-55")
                                                   : TestPassword);
    if (situation == QLatin1String("name"))
        tunnel->SetServerHost(QStringLiteral("werkplekpoort-test.invalid"));
    if (situation == QLatin1String("closed"))
        tunnel->SetServerPort(freePort());
    // A tunnel that has never started reports no failure.
    QCOMPARE(tunnel->LastFailure(), SshFailure::None);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    QCOMPARE(tunnel->LastFailure(), cause);
    // The library text appears only where the row expects it and must never contain the wrong
    // password that was used.
    QCOMPARE(!tunnel->LastSshErrorText().isEmpty(), fromLibssh);
    QVERIFY(!tunnel->LastSshErrorText().contains(QStringLiteral("Fout-Wachtwoord-55")));

    // A restart that logs in no more keeps the cause; a new try starts without one.
    QVERIFY(tunnel->CloseAll(1000));
    QVERIFY(tunnel->StartListening(port));
    if (cause == SshFailure::PasswordRefused) {
        QVERIFY(closedWithoutAnswerPumping(port));
        QCOMPARE(tunnel->LastFailure(), cause);
        QVERIFY(tunnel->CloseAll(1000));
        // A local port that cannot be opened meanwhile does not change why the login failed.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        // A failed start on a port held by another listener must not overwrite the cause recorded
        // from the refused login.
        QVERIFY(!tunnel->StartListening(taken.serverPort()));
        QVERIFY(tunnel->StartListening(port));
        QVERIFY(closedWithoutAnswerPumping(port));
        QCOMPARE(tunnel->LastFailure(), cause);
        QVERIFY(tunnel->CloseAll(1000));
        // AllowNewLogin lifts the block. For the other causes, CloseAll followed by a new start
        // was enough to clear the cause, as the checks below show for every row.
        tunnel->AllowNewLogin();
        QVERIFY(tunnel->StartListening(port));
    }
    // The cause and the library text are cleared at StartListening itself, before any connection
    // is made.
    QCOMPARE(tunnel->LastFailure(), SshFailure::None);
    QCOMPARE(tunnel->LastSshErrorText(), QString());
    QVERIFY(!tunnel->LastErrorText().isEmpty()); // the error file still tells the last one
}

void tst_SshTunnel::refusedTarget()
{
    trustServer();
    // A port free at this moment with nothing on it yet, so sshd's connection to the target is
    // refused.
    const quint16 later = freePort();
    auto tunnel = makeTunnel(later, TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    QVERIFY2(tunnel->LastErrorText().contains(QString::number(later)),
             qPrintable(tunnel->LastErrorText()));
    // A refused target does not end the forward: once it listens, it is reached.
    TcpTarget target(TcpTarget::Mode::Digest, "127.0.0.1", later);
    QVERIFY(transfer(port, 1, 1000, 1000, TcpTarget::Mode::Digest));
}

void tst_SshTunnel::stopAndRestartOnNewPort()
{
    auto tunnel = makeTunnel(m_echo->port(), TestPassword);
    const quint16 first = freePort();
    QVERIFY(tunnel->StartListening(first));
    QVERIFY(transfer(first, 2, 100000, 1000, TcpTarget::Mode::Echo));

    QVERIFY(tunnel->StopListening());
    QVERIFY(!tunnel->IsListening());
    // After StopListening the port is gone from the TCP table, and a second StopListening returns
    // false because nothing is listening.
    QVERIFY(!listensInTcpTable(first));
    QVERIFY(!tunnel->StopListening());
    QVERIFY(tunnel->CloseAll(1000));

    const quint16 second = freePort();
    QVERIFY(tunnel->StartListening(second));
    // The old port must stay closed once the forward listens on the new one.
    QVERIFY(!canConnect("127.0.0.1", first));
    QVERIFY(transfer(second, 2, 100000, 1000, TcpTarget::Mode::Echo));

    // And back to the first port at once.
    QVERIFY(tunnel->CloseAll(1000));
    // Reusing the first port right after CloseAll shows its listening socket was released.
    QVERIFY(tunnel->StartListening(first));
    QVERIFY(transfer(first, 1, 100000, 1000, TcpTarget::Mode::Echo));
}

void tst_SshTunnel::closeAllOfNeverStartedForward()
{
    SshTunnel tunnel(m_knownHosts);
    // A tunnel with no settings that never started: StopListening has nothing to stop, CloseAll
    // still succeeds, and no error text is set.
    QVERIFY(!tunnel.StopListening());
    QVERIFY(tunnel.CloseAll(1000));
    QVERIFY(!tunnel.IsListening());
    QCOMPARE(tunnel.LastErrorText(), QString());
}

void tst_SshTunnel::closeAllEndsOpenConnections()
{
    trustServer();
    auto tunnel = makeTunnel(m_echo->port(), TestPassword);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    const int fd = connectTo("127.0.0.1", port);
    QVERIFY(fd >= 0);
    const QByteArray data = testData(1000, 3);
    // MSG_NOSIGNAL turns a connection the tunnel already closed into an error return instead of a
    // SIGPIPE that would end the test program.
    QCOMPARE(::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL), 1000);
    QByteArray echoed;
    char buffer[1000];
    // The echo may come back in pieces, so the loop reads until all 1000 bytes are in. Each recv
    // blocks for at most connectTo's 60-second time-out.
    while (echoed.size() < data.size()) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        QVERIFY(n > 0);
        echoed.append(buffer, n);
    }
    QCOMPARE(echoed, data);

    // CloseAll must end connections that are still open, not only the listener.
    QVERIFY(tunnel->CloseAll(1000));
    QVERIFY(!tunnel->IsListening());
    const ssize_t end = ::recv(fd, buffer, sizeof buffer, 0);
    // errno is saved at once, before close can change it. The client may see either an orderly end
    // (0) or a reset.
    const int error = errno;
    ::close(fd);
    QVERIFY(end == 0 || (end < 0 && error == ECONNRESET));
}

void tst_SshTunnel::errorTextAndFileKeepThePasswordOut_data()
{
    QTest::addColumn<QString>("serverHost");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("whole"); // a part of the text that stays as it is
    // The password contains XML markup characters, to show the error file escapes them without the
    // password appearing.
    QTest::newRow("refused login") << "127.0.0.1" << true << "Geheim&<Wachtwoord>\"42"
                                   << "weigert de aanmelding";
    // A host name full of markup cannot be reached, and it must appear in the text unchanged and
    // survive the XML round trip.
    QTest::newRow("markup in host name") << "a<b>&\"c'" << false << "Geheim-99"
                                         << "a<b>&\"c'";
    // The password is never put into a text, so none of the text's own words is masked.
    QTest::newRow("password is a word of the text") << "127.0.0.1" << true << "server"
                                                    << "SSH-server 127.0.0.1";
}

void tst_SshTunnel::errorTextAndFileKeepThePasswordOut()
{
    QFETCH(QString, serverHost);
    QFETCH(bool, reachable);
    QFETCH(QString, password);
    QFETCH(QString, whole);
    // For a reachable server, the key must be trusted first so that the login is actually tried
    // with this password.
    if (reachable)
        trustServer();
    auto tunnel = makeTunnel(m_digest->port(), password);
    tunnel->SetServerHost(serverHost);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));

    const QString text = tunnel->LastErrorText();
    QVERIFY2(text.contains(whole), qPrintable(text));
    // Checks that the text holds no run of asterisks, which the third row backs up: none of the
    // text's own words is masked.
    QVERIFY(!text.contains(QStringLiteral("*****")));
    // Skipped when the password is itself part of the expected text, as in the third row, where
    // finding it would prove nothing.
    if (!whole.contains(password))
        QVERIFY2(!text.contains(password), qPrintable(text));
    const QString path = m_dataDir->filePath(QStringLiteral("Laatste foutmelding.xml"));
    QVERIFY(tunnel->WriteLastErrorFile(path));
    // Reading the file back must give exactly LastErrorText, so escaping round-trips the markup
    // characters.
    QCOMPARE(readErrorFile(path), text);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (!whole.contains(password))
        QVERIFY(!QString::fromUtf8(file.readAll()).contains(password));

    // A file that cannot be written reports failure and leaves nothing.
    const QString nowhere = m_dataDir->filePath(QStringLiteral("geen/map/fout.xml"));
    QVERIFY(!tunnel->WriteLastErrorFile(nowhere));
    // A write into a missing directory fails, and no file is left at that path.
    QVERIFY(!QFile::exists(nowhere));
}

void tst_SshTunnel::serverReachedByName_data()
{
    QTest::addColumn<QByteArray>("hosts");
    QTest::newRow("one address") << QByteArray("127.0.0.1 school.werkplek.test\n");
    // The server listens on 127.0.0.1 only: ::1, tried first, refuses.
    QTest::newRow("first address refuses")
        << QByteArray("::1 school.werkplek.test\n127.0.0.1 school.werkplek.test\n");
}

void tst_SshTunnel::serverReachedByName()
{
    QFETCH(QByteArray, hosts);
    BindMount hostsFile;
    // Replaces /etc/hosts only inside the private mount namespace; outside it, the test is
    // skipped.
    const QString why = hostsFile.mount(QStringLiteral("/etc/hosts"), hosts);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    auto tunnel = makeTunnel(m_digest->port(), TestPassword);
    tunnel->SetServerHost(QStringLiteral("school.werkplek.test"));
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    // Two connections through the name; both resolve it.
    QVERIFY(transfer(port, 2, 1000, 1000, TcpTarget::Mode::Digest));
    // The host key is kept under the name.
    QFile knownHosts(m_knownHosts);
    QVERIFY(knownHosts.open(QIODevice::ReadOnly));
    QVERIFY(knownHosts.readAll().contains("[school.werkplek.test]:"));
}

void tst_SshTunnel::stopsAtOnceWhileTheNameIsLookedUp_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("CloseAll") << false;
    QTest::newRow("destructor") << true;
}

void tst_SshTunnel::stopsAtOnceWhileTheNameIsLookedUp()
{
    QFETCH(bool, destroy);
    SilentNameServer nameServer;
    const QString why = nameServer.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // Counted before the tunnel exists, so every thread the tunnel starts must be gone after the
    // stop.
    const int threadsBefore = threadCount();
    auto tunnel = makeTunnel(m_echo->port(), TestPassword);
    tunnel->SetServerHost(QString::fromLatin1(SilentNameServer::Name));
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    const int client = connectTo("127.0.0.1", port);
    QVERIFY(client >= 0);
    // Waits until the worker's lookup has really reached the silent server, so the stop below
    // happens while the lookup is still pending.
    QVERIFY(nameServer.waitForQuestion(10000));

    // The name server would keep the lookup for 30 s; the stop must not wait for it, and
    // no worker may be left behind.
    QElapsedTimer stopping;
    stopping.start();
    if (destroy)
        tunnel.reset();
    else
        QVERIFY(tunnel->CloseAll(1000));
    // Five seconds is far below the 30-second lookup the stop must not wait for.
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    // Within two seconds no thread started by the tunnel may remain.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 2000);
    char byte;
    // The pending client must see an orderly end of stream (0), not a reset.
    QCOMPARE(::recv(client, &byte, 1, 0), ssize_t(0));
    ::close(client);
}

void tst_SshTunnel::failedPollLeavesNothingListening()
{
    // The worker's poll() fails once it watches more descriptors than the process may have
    // open: the limit drops to 1 while the forward waits for the host-key answer, and comes
    // back once the worker has given up (or after 3 s). The UI thread's own event loop
    // cannot poll meanwhile either, hence the helper thread.
    rlimit original{};
    // The original limits are saved so the helper can restore them.
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    auto tunnel = makeTunnel(m_echo->port(), TestPassword);
    std::atomic<bool> lowered{false};
    std::atomic<bool> restored{false};
    std::thread restorer;
    // Runs when the tunnel raises its key question. It returns only once the helper has lowered
    // the limit, so the forward resumes waiting with the low limit already in place.
    m_answers.onQuestion = [&](const QString&) {
        // The helper lowers the limit itself: a thread must start while descriptors are left
        // (a sanitizer's runtime opens some to check the new thread).
        restorer = std::thread([&] {
            rlimit low = original;
            // Only the soft limit drops. The hard limit stays, which lets the helper raise the
            // soft limit back without extra privilege.
            low.rlim_cur = 1;
            ::setrlimit(RLIMIT_NOFILE, &low);
            lowered = true;
            QElapsedTimer waited;
            waited.start();
            // Waits until the forward stops listening on its own, but never more than 3 s.
            while (tunnel->IsListening() && waited.elapsed() < 3000)
                std::this_thread::sleep_for(1ms);
            ::setrlimit(RLIMIT_NOFILE, &original);
            restored = true;
        });
        while (!lowered)
            std::this_thread::yield();
    };
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    const int client = connectTo("127.0.0.1", port);
    QVERIFY(client >= 0);
    // restored is set in both cases, whether the forward gave up or the 3 s ran out, so the check
    // passes either way; the checks after it decide the outcome.
    QTRY_VERIFY_WITH_TIMEOUT(restored, 20000);
    // Joined before onQuestion is reset and before the locals it captures by reference go away.
    restorer.join();
    m_answers.onQuestion = nullptr;
    ::close(client);

    // After the failed poll the forward has shut itself down completely: it is not listening, the
    // port is gone, and the error text contains "gestopt".
    QVERIFY(!tunnel->IsListening());
    QVERIFY(!listensInTcpTable(port));
    QVERIFY2(tunnel->LastErrorText().contains(QStringLiteral("gestopt")),
             qPrintable(tunnel->LastErrorText()));
    // The stops after it find nothing to shut down.
    QVERIFY(!tunnel->StopListening());
    QVERIFY(tunnel->CloseAll(1000));
}

void tst_SshTunnel::unansweredQuestionDoesNotHoldTheStop_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("CloseAll") << false;
    QTest::newRow("destructor") << true;
}

void tst_SshTunnel::unansweredQuestionDoesNotHoldTheStop()
{
    QFETCH(bool, destroy);
    const int threadsBefore = threadCount();
    // Nobody answers this forward's question.
    auto tunnel = std::make_unique<SshTunnel>(m_knownHosts);
    tunnel->SetServerHost(QStringLiteral("127.0.0.1"));
    tunnel->SetServerPort(m_sshd.port());
    tunnel->SetLogin(QStringLiteral("rdpuser"));
    tunnel->SetPassword(TestPassword);
    tunnel->SetTargetHost(QStringLiteral("127.0.0.1"));
    tunnel->SetTargetPort(m_echo->port());
    // The spy shows the question was asked exactly once, and that it is left unanswered.
    QSignalSpy questions(tunnel.get(), &SshTunnel::hostKeyUnknown);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    const int client = connectTo("127.0.0.1", port);
    QVERIFY(client >= 0);
    // Waits up to a minute with the event loop running, so the question arrives before the stop.
    QVERIFY(questions.wait(60000));
    QCOMPARE(questions.size(), 1);

    // The worker waits for the answer, not in a way that holds the stop up.
    if (destroy)
        tunnel.reset();
    else
        QVERIFY(tunnel->CloseAll(1000));
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 2000);
    char byte;
    // The client must see an orderly end once the stop has run, even though the question was never
    // answered.
    QCOMPARE(::recv(client, &byte, 1, 0), ssize_t(0));
    ::close(client);
}

int main(int argc, char** argv)
{
    // Run as root, this returns the exit code of the copy started inside the namespace; -1 means
    // the tests run in this process.
    const int namespaced = runInNetworkNamespace(argc, argv);
    if (namespaced >= 0)
        return namespaced;
    // The application object must exist before qExec, because the tests run event loops and queued
    // signals.
    QCoreApplication app(argc, argv);
    tst_SshTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sshtunnel.moc"
