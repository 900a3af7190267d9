// Opening a forward whose port another program took since the ports were chosen: only the
// forward's own listener counts, and it moves to a free port once.
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "platform/tcptable.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "tunnel/forwardopener.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnels.h"

#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace
{

/// The machine's table without the rows of some ports: a table read before another
/// program took them.
class StaleTcpTable : public TcpTable
{
public:
    QList<TcpRow> read() const override
    {
        QList<TcpRow> rows = m_real->read();
        rows.removeIf([this](const TcpRow& row) { return hidden.contains(row.localPort); });
        return rows;
    }

    QSet<quint16> hidden;

private:
    std::unique_ptr<TcpTable> m_real = createTcpTable();
};

/// The first of count consecutive ports from 47600 on that nothing holds.
quint16 freePorts(int count)
{
    for (quint16 first = 47600; first < 48600; first += count) {
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, first + i);
        }
        if (free)
            return first;
    }
    return 0;
}

} // namespace

class tst_ForwardOpener : public QObject
{
    Q_OBJECT

private slots:
    void takenPortMovesOnce_data()
    {
        QTest::addColumn<bool>("web");
        QTest::addColumn<QList<int>>("taken");  // ports held by another program (offsets)
        QTest::addColumn<QList<int>>("hidden"); // ports the table does not show yet
        QTest::addColumn<int>("other");         // the other forward's port
        QTest::addColumn<int>("expected");      // the forward's port at the end; -1: none
        QTest::newRow("free") << false << QList<int>{} << QList<int>{} << 9 << 0;
        QTest::newRow("taken since the choice") << false << QList<int>{0} << QList<int>{} << 9 << 1;
        QTest::newRow("web forward, taken since the choice")
            << true << QList<int>{0} << QList<int>{} << 9 << 1;
        QTest::newRow("next ones taken too")
            << false << QList<int>{0, 1, 2} << QList<int>{} << 9 << 3;
        QTest::newRow("past the other forward's port")
            << true << QList<int>{0} << QList<int>{} << 1 << 2;
        // Only once: the port it moved to was taken as well.
        QTest::newRow("moved to a port taken meanwhile")
            << false << QList<int>{0, 1} << QList<int>{1} << 9 << -1;
        // The refused port is passed by even when the table does not show why.
        QTest::newRow("table still shows it free")
            << true << QList<int>{0} << QList<int>{0} << 9 << 1;
    }

    void takenPortMovesOnce()
    {
        QFETCH(bool, web);
        QFETCH(QList<int>, taken);
        QFETCH(QList<int>, hidden);
        QFETCH(int, other);
        QFETCH(int, expected);
        const quint16 first = freePorts(10);
        QVERIFY(first != 0);
        std::vector<std::unique_ptr<QTcpServer>> squatters;
        for (const int offset : taken) {
            squatters.push_back(std::make_unique<QTcpServer>());
            QVERIFY(squatters.back()->listen(QHostAddress::LocalHost, first + offset));
        }
        StaleTcpTable table;
        for (const int offset : hidden)
            table.hidden.insert(first + offset);

        FakeMessageBoxes boxes;
        FakeClock clock;
        Shell shell(boxes, clock);
        QTemporaryDir data;
        ConnectValues current{QStringLiteral("127.0.0.1"), QStringLiteral("geheim"), 22, {}};
        Tunnels tunnels(current, data.filePath(QStringLiteral("known_hosts")));
        PortState ports(shell, table);
        ForwardOpener opener(tunnels, ports, clock);
        // The ports as chosen before the others took theirs.
        (web ? ports.PHPpoort : ports.PCpoort) = first;
        (web ? ports.PCpoort : ports.PHPpoort) = first + other;
        QSignalSpy finished(&opener, &ForwardOpener::finished);
        QSignalSpy noFreePort(&opener, &ForwardOpener::noFreePort);
        if (web)
            opener.openWeb();
        else
            opener.openDesktop(QStringLiteral("127.0.0.9"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count() + noFreePort.count(), 1, 10000);

        SshTunnel& tunnel = web ? tunnels.WebTunnel() : tunnels.DesktopTunnel();
        const quint16 port = web ? ports.PHPpoort : ports.PCpoort;
        const bool active = web ? ports.phpPortActive : ports.pcPortActive;
        if (expected < 0) {
            QCOMPARE(noFreePort.count(), 1);
            QVERIFY(!tunnel.IsListening());
            QVERIFY(!active);
        } else {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(port, quint16(first + expected));
            QCOMPARE(tunnel.ListeningPort(), port);
            QVERIFY(active);
        }
        // The other forward keeps its port, and no other program's listener was reached.
        QCOMPARE(web ? ports.PCpoort : ports.PHPpoort, quint16(first + other));
        for (const auto& squatter : squatters)
            QVERIFY(!squatter->waitForNewConnection(0));
        tunnels.StopAll();
    }
};

QTEST_GUILESS_MAIN(tst_ForwardOpener)
#include "tst_forwardopener.moc"
