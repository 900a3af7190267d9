#include "hostkeyanswers.h"
#include "ssh/sshtunnel.h"
#include "sshtestsupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <future>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// A workstation address of this test only.
const QString Workstation = QStringLiteral("127.0.0.57");

using Transfers = std::vector<std::unique_ptr<TransferClient>>;

// Echo transfers through the forward on port, each with a seed of its own from firstSeed,
// that have each had more than minReceived bytes back; empty when that took over a minute.
Transfers transfersUnderWay(quint16 port, quint32 count, qint64 size, quint32 firstSeed,
                            qint64 minReceived)
{
    Transfers clients;
    for (quint32 i = 0; i < count; ++i) {
        clients.push_back(
            std::make_unique<TransferClient>(port, size, firstSeed + i, TcpTarget::Mode::Echo));
    }
    const bool underWay = QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [&](const auto& client) {
                return client->received() > minReceived;
            });
        },
        60000);
    return underWay ? std::move(clients) : Transfers();
}

/// count connections to port, one after the other as fast as they go, from sockets of
/// user; the connected sockets, for the caller to close.
std::vector<int> connectionsAs(quint32 user, quint16 port, int count)
{
    std::vector<int> made;
    const int previous = ::setfsuid(user);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
            made.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    ::setfsuid(previous);
    return made;
}

/// The connections the refusal reports count: one each, or the number they start with.
int refusedConnections(const QSignalSpy& reports)
{
    int total = 0;
    for (const QList<QVariant>& report : reports) {
        const QString text = report.first().toString();
        total +=
            text.startsWith(QLatin1String("Verbinding op")) ? 1 : text.section(' ', 0, 0).toInt();
    }
    return total;
}

template <typename T> bool ready(const std::future<T>& result)
{
    return result.wait_for(0s) == std::future_status::ready;
}

} // namespace

/// SshTunnel against the test school's own SSH server: the forwards the program makes
/// (web pages on "localhost" port 80, a workstation's port 3389) and the login counter.
class tst_SshTunnelSchool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void webForwardCarriesManyConnections();
    void desktopForwardPassesHalfCloseOn();
    void firstContactShowsTheSchoolsKey();
    void otherHostKeyIsRefused();
    void wrongPasswordIsTriedOnce();
    void wrongPasswordIsTriedOncePerPress();
    void targetNotAllowed();
    void otherUsersConnectionIsClosed();
    void floodOfAnotherUserIsCountedNotServed();
    void listenerWaitsOutALackOfDescriptors();
    void lostSessionIsMadeAgain_data();
    void lostSessionIsMadeAgain();
    void stopsWhileTheServerReadsNothing();

private:
    std::unique_ptr<SshTunnel> makeTunnel(const QString& target, quint16 port,
                                          const QString& password = TestPassword);

    std::unique_ptr<TcpTarget> m_web;
    std::unique_ptr<TcpTarget> m_workstation;
    SchoolSshServer m_server;
    std::unique_ptr<QTemporaryDir> m_dataDir;
    HostKeyAnswers m_answers;
};

void tst_SshTunnelSchool::initTestCase()
{
    const bool ownWorkstation = inNetworkNamespace();
    m_web = std::make_unique<TcpTarget>(TcpTarget::Mode::Echo, "127.0.0.1");
    const QString why =
        m_server.start(QStringLiteral(WPP_SCHOOL_SSHD), TestPassword, m_web->port());
    QVERIFY2(why.isEmpty(), qPrintable(why));
    if (ownWorkstation) {
        m_workstation = std::make_unique<TcpTarget>(TcpTarget::Mode::Digest,
                                                    Workstation.toLatin1().constData(), 3389);
        m_server.registerWorkstation(Workstation);
    }
}

void tst_SshTunnelSchool::init()
{
    m_dataDir = std::make_unique<QTemporaryDir>();
    m_answers.clear();
}

std::unique_ptr<SshTunnel> tst_SshTunnelSchool::makeTunnel(const QString& target, quint16 port,
                                                           const QString& password)
{
    auto tunnel = std::make_unique<SshTunnel>(m_dataDir->filePath(QStringLiteral("known_hosts")));
    m_answers.attach(*tunnel);
    tunnel->SetServerHost(QStringLiteral("127.0.0.1"));
    tunnel->SetServerPort(m_server.port());
    tunnel->SetLogin(QStringLiteral("rdpuser"));
    tunnel->SetPassword(password);
    tunnel->SetTargetHost(target);
    tunnel->SetTargetPort(port);
    return tunnel;
}

void tst_SshTunnelSchool::webForwardCarriesManyConnections()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 16, 2 * 1024 * 1024, 500, TcpTarget::Mode::Echo));
}

void tst_SshTunnelSchool::desktopForwardPassesHalfCloseOn()
{
    if (!m_workstation)
        QSKIP("port 3389 on a test address needs the private network namespace");
    auto tunnel = makeTunnel(Workstation, 3389);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 3, 4 * 1024 * 1024, 500, TcpTarget::Mode::Digest));
}

void tst_SshTunnelSchool::firstContactShowsTheSchoolsKey()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 1, 1000, 500, TcpTarget::Mode::Echo));
    QCOMPARE(m_answers.questions.size(), 1);
    QVERIFY(m_answers.warnings.isEmpty());
    const QString fingerprint = m_server.fingerprint();
    QVERIFY(fingerprint.startsWith(QStringLiteral("SHA256:")));
    QVERIFY2(m_answers.questions.first().contains(fingerprint),
             qPrintable(m_answers.questions.first()));
}

void tst_SshTunnelSchool::otherHostKeyIsRefused()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 1, 1000, 500, TcpTarget::Mode::Echo));
    QVERIFY(tunnel->CloseAll(1000));

    m_server.setSwitch(QStringLiteral("ssh-other-hostkey"), true);
    QVERIFY(tunnel->StartListening(port));
    const bool closed = closedWithoutAnswerPumping(port);
    m_server.setSwitch(QStringLiteral("ssh-other-hostkey"), false);
    QVERIFY(closed);
    QTRY_COMPARE(m_answers.warnings.size(), 1);
    QCOMPARE(m_answers.questions.size(), 1);
    QVERIFY2(m_answers.warnings.first().contains(m_server.fingerprint()),
             qPrintable(m_answers.warnings.first()));
}

void tst_SshTunnelSchool::wrongPasswordIsTriedOnce()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80, QStringLiteral("niet-dit"));
    const int before = m_server.logins();
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    for (int i = 0; i < 3; ++i)
        QVERIFY(closedWithoutAnswerPumping(port));
    QVERIFY(tunnel->CloseAll(1000));
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    QTRY_COMPARE(m_server.logins(), before + 1);
    QVERIFY(!tunnel->LastErrorText().contains(QStringLiteral("niet-dit")));
}

void tst_SshTunnelSchool::wrongPasswordIsTriedOncePerPress()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80, QStringLiteral("niet-dit"));
    const quint16 port = freePort();
    // One press of "Verbinden": the connect restarts the forward again and again.
    const auto press = [&] {
        tunnel->AllowNewLogin();
        for (int restart = 0; restart < 3; ++restart) {
            QVERIFY(tunnel->StartListening(port));
            QVERIFY(closedWithoutAnswerPumping(port));
            QVERIFY(closedWithoutAnswerPumping(port));
            QVERIFY(tunnel->CloseAll(1000));
        }
    };
    const int before = m_server.logins();
    press();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_server.logins(), before + 1);
    press();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_server.logins(), before + 2);
}

void tst_SshTunnelSchool::targetNotAllowed()
{
    auto tunnel = makeTunnel(QStringLiteral("127.0.0.1"), 22);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(closedWithoutAnswerPumping(port));
    QVERIFY2(tunnel->LastErrorText().contains(QStringLiteral("127.0.0.1 poort 22")),
             qPrintable(tunnel->LastErrorText()));
}

void tst_SshTunnelSchool::otherUsersConnectionIsClosed()
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("needs root and the user nobody: the other user's connection is made as nobody");
    const quint32 other = nobody->pw_uid;
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    QSignalSpy refused(tunnel.get(), &SshTunnel::connectionRefused);
    const int logins = m_server.logins();
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));

    QCOMPARE(answerAs(other, port, "van een ander"), QByteArray());
    QTRY_COMPARE(refused.count(), 1);
    const QString text = refused.first().first().toString();
    QVERIFY2(text.contains(QString::number(other)) && text.contains(QString::number(port)),
             qPrintable(text));
    QCOMPARE(m_server.logins(), logins); // nothing of it reached the school

    // The program's own user is served, through the same listener.
    QCOMPARE(answerAs(::geteuid(), port, "van de docent"), QByteArray("van de docent"));
    QTRY_COMPARE(m_server.logins(), logins + 1);
    QCOMPARE(refused.count(), 1);
}

// Another user opens connections as fast as it can while a transfer runs: the transfer
// loses nothing, the listener stays, and every refused connection is counted in a few
// reports instead of one each.
void tst_SshTunnelSchool::floodOfAnotherUserIsCountedNotServed()
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("needs root and the user nobody: the other user's connections are made as nobody");
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    QSignalSpy refused(tunnel.get(), &SshTunnel::connectionRefused);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    const Transfers clients = transfersUnderWay(port, 1, 64 * 1024 * 1024, 800, 1024 * 1024);
    QVERIFY(!clients.empty());

    constexpr int flood = 400;
    auto flooder = std::async(std::launch::async, connectionsAs, nobody->pw_uid, port, flood);
    QVERIFY(QTest::qWaitFor([&] { return ready(flooder); }, 120000));
    const std::vector<int> sockets = flooder.get();
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : sockets)
            ::close(fd);
    });
    QCOMPARE(int(sockets.size()), flood);
    QVERIFY(QTest::qWaitFor([&] { return clients.front()->finished(); }, 240000));
    QVERIFY2(clients.front()->ok(), qPrintable(clients.front()->failure()));

    QTRY_COMPARE_WITH_TIMEOUT(refusedConnections(refused), flood, 15000);
    QVERIFY2(refused.count() <= 5, qPrintable(refused.first().first().toString()));
    QVERIFY2(refused.count() == 1 ||
                 refused.first().first().toString().contains(QString::number(nobody->pw_uid)),
             qPrintable(refused.first().first().toString()));
    QCOMPARE(tunnel->ListeningPort(), port);
}

// With no descriptor left for an accepted connection, the listener keeps its port and
// serves the waiting connection once descriptors are free again.
void tst_SshTunnelSchool::listenerWaitsOutALackOfDescriptors()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    QSignalSpy steps(tunnel.get(), &SshTunnel::sessionStep);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 1, 1000, 900, TcpTarget::Mode::Echo)); // the session is up

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlimit before = limit;
    int highest = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files))
        highest = std::max(highest, entry.toInt());
    limit.rlim_cur = rlim_t(highest) + 1;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(client)) >= 0;)
        fillers.push_back(fd);
    bool freed = false;
    const auto freeDescriptors = [&] {
        if (std::exchange(freed, true))
            return;
        for (const int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before);
    };
    const auto guard = qScopeGuard(freeDescriptors);

    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_port = htons(port);
    listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&listener), sizeof listener) == 0);
    const QByteArray text("na het tekort");
    QCOMPARE(::send(client, text.constData(), size_t(text.size()), MSG_NOSIGNAL),
             ssize_t(text.size()));
    ::shutdown(client, SHUT_WR);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(steps.cbegin(), steps.cend(),
                                         [](const QList<QVariant>& step) {
                                             return step.first().toString().startsWith(
                                                 QLatin1String("Nieuwe verbindingen wachten even"));
                                         }),
                             10000);
    QTest::qWait(300); // several pauses go by
    QCOMPARE(tunnel->ListeningPort(), port);

    freeDescriptors();
    auto answer = std::async(std::launch::async, [client] {
        timeval timeout{60, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray received;
        char buffer[256];
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, n);
        ::close(client);
        return received;
    });
    QVERIFY(QTest::qWaitFor([&] { return ready(answer); }, 90000));
    QCOMPARE(answer.get(), text);
}

void tst_SshTunnelSchool::lostSessionIsMadeAgain_data()
{
    QTest::addColumn<bool>("killServer");
    QTest::newRow("session cut by the server") << false;
    QTest::newRow("server killed and started again") << true;
}

void tst_SshTunnelSchool::lostSessionIsMadeAgain()
{
    QFETCH(bool, killServer);
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 1, 1000, 600, TcpTarget::Mode::Echo));

    // Connections in the middle of their transfers when the session goes: with data on its
    // way in both directions, a channel write as well as a read may be what finds it gone.
    const Transfers clients = transfersUnderWay(port, 8, 64 * 1024 * 1024, 610, 1024 * 1024);
    QVERIFY(!clients.empty());
    const quint16 sshPort = m_server.port();
    if (killServer)
        m_server.kill();
    else
        m_server.setSwitch(QStringLiteral("ssh-drop-running"), true);
    const bool ended = QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& client) { return client->ended(); });
        },
        5000);
    m_server.setSwitch(QStringLiteral("ssh-drop-running"), false);
    QVERIFY(ended);
    for (const auto& client : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(client->finished(), 60000);
        QVERIFY(!client->ok());
    }

    if (killServer) {
        // Refused while the server is away, then carried again once it is back.
        QVERIFY(closedWithoutAnswerPumping(port));
        const QString why =
            m_server.start(QStringLiteral(WPP_SCHOOL_SSHD), TestPassword, m_web->port(), sshPort);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        QTest::qWait(500); // sessions look at the switch every 0.2 s
    }
    const int before = m_server.logins();
    QVERIFY(transfer(port, 2, 100000, 620, TcpTarget::Mode::Echo));
    QCOMPARE(m_server.logins(), before + 1);
}

void tst_SshTunnelSchool::stopsWhileTheServerReadsNothing()
{
    auto tunnel = makeTunnel(QStringLiteral("localhost"), 80);
    const quint16 port = freePort();
    QVERIFY(tunnel->StartListening(port));
    QVERIFY(transfer(port, 1, 1000, 700, TcpTarget::Mode::Echo));

    // More data on its way than the socket buffers between the two hold.
    const Transfers clients = transfersUnderWay(port, 32, 16 * 1024 * 1024, 710, 0);
    QVERIFY(!clients.empty());
    m_server.suspend(true);
    const auto resume = qScopeGuard([this] { m_server.suspend(false); });
    QTest::qWait(2000);
    // A moment of reading frees some room, so the forward writes again, into a socket that
    // then stays full.
    m_server.suspend(false);
    QTest::qWait(20);
    m_server.suspend(true);
    QTest::qWait(500);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(tunnel->CloseAll(1000));
    QVERIFY(timer.elapsed() < 1500);
}

int main(int argc, char** argv)
{
    const int namespaced = runInNetworkNamespace(argc, argv);
    if (namespaced >= 0)
        return namespaced;
    QCoreApplication app(argc, argv);
    tst_SshTunnelSchool test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sshtunnel_school.moc"
