/*
 * Tests RdpProbe, which connects to a host and port and reports its verdict through finished as an
 * RdpServerInfo. A server that answers the connection request without TLS gives NoTls. A closed
 * port gives NoAnswer with a problem text. A silent server gives NoAnswer only once the probe's
 * clock has passed the limit given to start.
 */
#include "fakeclock.h"
#include "net/rdpprobe.h"
#include "testpeer.h"

#include <QSignalSpy>
#include <QTest>

class TestRdpProbe : public QObject
{
    Q_OBJECT
private slots:
    void serverWithoutTls_data();
    void serverWithoutTls();
    void nothingListens();
    void silentServerRunsOutOfTimeOnTheClock();
};

void TestRdpProbe::serverWithoutTls_data()
{
    // Each row holds the exact reply the fake server writes back, and the probe must take both
    // forms as a server without TLS.
    QTest::addColumn<QByteArray>("confirm");
    // TPKT, X.224 Connection Confirm without a negotiation answer: an old server.
    QTest::newRow("no negotiation")
        << QByteArray("\x03\x00\x00\x0b\x06\xd0\x00\x00\x00\x00\x00", 11);
    // ... or a negotiation failure SSL_NOT_ALLOWED_BY_SERVER.
    QTest::newRow("TLS not allowed") << QByteArray(
        "\x03\x00\x00\x13\x0e\xd0\x00\x00\x00\x00\x00\x03\x00\x08\x00\x02\x00\x00\x00", 19);
}

void TestRdpProbe::serverWithoutTls()
{
    QFETCH(QByteArray, confirm);
    FakeClock clock;
    RdpProbe probe(clock);
    QSignalSpy finished(&probe, &RdpProbe::finished);
    // Answers the connection request as a server that knows no TLS.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The server answers whatever arrives with the row's bytes, so the probe's request is read and
    // thrown away first.
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, confirm] {
            socket->readAll();
            socket->write(confirm);
        });
    });

    probe.start(QStringLiteral("127.0.0.1"), server.serverPort());

    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).value<RdpServerInfo>().outcome, RdpServerInfo::Outcome::NoTls);
}

void TestRdpProbe::nothingListens()
{
    FakeClock clock;
    RdpProbe probe(clock);
    QSignalSpy finished(&probe, &RdpProbe::finished);

    probe.start(QStringLiteral("127.0.0.1"), closedPort());

    QVERIFY(finished.wait(5000));
    const auto info = finished.first().at(0).value<RdpServerInfo>();
    QCOMPARE(info.outcome, RdpServerInfo::Outcome::NoAnswer);
    QVERIFY(!info.problem.isEmpty());
}

void TestRdpProbe::silentServerRunsOutOfTimeOnTheClock()
{
    TestPeer silent(TestPeer::Silent);
    FakeClock clock;
    clock.freeze();
    RdpProbe probe(clock);
    QSignalSpy finished(&probe, &RdpProbe::finished);

    // The third argument is the limit in milliseconds. With the clock frozen only advance moves
    // it: 9000 stays under 10000 and must not end the probe, while 9000 + 2000 = 11000 passes it.
    probe.start(QStringLiteral("127.0.0.1"), silent.port(), 10000);
    // Waiting until the peer holds the request makes sure the probe has connected and sent before
    // any time passes on the clock.
    QTRY_VERIFY(!silent.request.isEmpty());
    clock.advance(9000);
    QVERIFY(!finished.wait(50));
    clock.advance(2000);

    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).value<RdpServerInfo>().outcome,
             RdpServerInfo::Outcome::NoAnswer);
}

QTEST_GUILESS_MAIN(TestRdpProbe)
#include "tst_rdpprobe.moc"
