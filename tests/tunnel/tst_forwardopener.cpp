// Opening a forward whose port another program took since the ports were chosen: only the
// forward's own listener counts; each refused attempt moves it to a free port, up to ten
// attempts, after which the tunnel check tells the user.
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "platform/tcptable.h"
#include "school/schoolchannel.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "tunnel/forwardopener.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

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

/// The first of count consecutive ports from 27600 on that nothing holds. They lie below the
/// systems' ranges for outgoing connections (Linux from 32768, Windows from 49152), so no
/// connection made meanwhile elsewhere takes one of them as its local port.
quint16 freePorts(int count)
{
    for (int first = 27600; first + count < 32768; first += count) {
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(first + i));
        }
        if (free)
            return quint16(first);
    }
    return 0;
}

/// A forward opener with real parts, and the tunnel check that follows it on the roads.
struct Fixture {
    explicit Fixture(TcpTable& table) : ports(shell, table) {}

    /// Opens the forward and lets the clock run through the pauses until the opening ends.
    bool open(bool web)
    {
        if (web)
            opener.openWeb();
        else
            opener.openDesktop(QStringLiteral("127.0.0.9"));
        return QTest::qWaitFor(
            [this] {
                clock.advance(200);
                return finished.count() + noFreePort.count() > 0;
            },
            10000);
    }
    /// The tunnel check's verdict on the forward, as the connect road and the launch ask it.
    QString verdict(bool web)
    {
        if (!web)
            return check.CheckDesktopTunnel();
        std::optional<QString> verdict;
        check.CheckWebTunnel([&](const QString& text) { verdict = text; });
        if (!QTest::qWaitFor([&] { return verdict.has_value(); }, 10000))
            return QStringLiteral("(no verdict)");
        return *verdict;
    }

    FakeMessageBoxes boxes;
    FakeClock clock;
    Shell shell{boxes, clock};
    QTemporaryDir data;
    ConnectValues current{QStringLiteral("127.0.0.1"), QStringLiteral("geheim"), 22, {}};
    Tunnels tunnels{current, data.filePath(QStringLiteral("known_hosts"))};
    PortState ports;
    SchoolChannel channel{shell};
    QString altPath;
    TunnelCheck check{shell,   tunnels.WebTunnel(),
                      ports,   channel,
                      altPath, data.filePath(QStringLiteral("Laatste foutmelding.xml"))};
    ForwardOpener opener{tunnels, ports, clock};
    QSignalSpy finished{&opener, &ForwardOpener::finished};
    QSignalSpy noFreePort{&opener, &ForwardOpener::noFreePort};
};

} // namespace

class tst_ForwardOpener : public QObject
{
    Q_OBJECT

private slots:
    void takenPortIsPassed_data()
    {
        QTest::addColumn<bool>("web");
        QTest::addColumn<QList<int>>("taken");  // ports held by another program (offsets)
        QTest::addColumn<QList<int>>("hidden"); // ports the table does not show yet
        QTest::addColumn<int>("other");         // the other forward's port
        QTest::addColumn<int>("expected");      // the forward's port at the end
        QTest::addColumn<bool>("listening");    // whether the forward listens there
        QTest::newRow("free") << false << QList<int>{} << QList<int>{} << 20 << 0 << true;
        QTest::newRow("taken since the choice")
            << false << QList<int>{0} << QList<int>{} << 20 << 1 << true;
        QTest::newRow("web forward, taken since the choice")
            << true << QList<int>{0} << QList<int>{} << 20 << 1 << true;
        QTest::newRow("next ones taken too")
            << false << QList<int>{0, 1, 2} << QList<int>{} << 20 << 3 << true;
        QTest::newRow("past the other forward's port")
            << true << QList<int>{0} << QList<int>{} << 1 << 2 << true;
        QTest::newRow("moved to a port taken meanwhile")
            << false << QList<int>{0, 1} << QList<int>{1} << 20 << 2 << true;
        // The refused port is passed by even when the table does not show why.
        QTest::newRow("table still shows it free")
            << true << QList<int>{0} << QList<int>{0} << 20 << 1 << true;
        const QList<int> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Each of the ten attempts is refused: the opening ends, and the check says why.
        QTest::newRow("ten attempts refused, web") << true << ten << ten << 20 << 10 << false;
        QTest::newRow("ten attempts refused, desktop") << false << ten << ten << 20 << 10 << false;
        QTest::newRow("the tenth attempt listens")
            << true << ten.mid(0, 9) << ten.mid(0, 9) << 20 << 9 << true;
    }

    void takenPortIsPassed()
    {
        QFETCH(bool, web);
        QFETCH(QList<int>, taken);
        QFETCH(QList<int>, hidden);
        QFETCH(int, other);
        QFETCH(int, expected);
        QFETCH(bool, listening);
        const quint16 first = freePorts(21);
        QVERIFY(first != 0);
        std::vector<std::unique_ptr<QTcpServer>> squatters;
        for (const int offset : taken) {
            squatters.push_back(std::make_unique<QTcpServer>());
            QVERIFY(squatters.back()->listen(QHostAddress::LocalHost, first + offset));
        }
        StaleTcpTable table;
        for (const int offset : hidden)
            table.hidden.insert(first + offset);

        Fixture f(table);
        // The ports as chosen before the others took theirs.
        (web ? f.ports.PHPpoort : f.ports.PCpoort) = first;
        (web ? f.ports.PCpoort : f.ports.PHPpoort) = first + other;
        QVERIFY(f.open(web));

        QCOMPARE(f.noFreePort.count(), 0);
        QCOMPARE(f.finished.count(), 1);
        SshTunnel& tunnel = web ? f.tunnels.WebTunnel() : f.tunnels.DesktopTunnel();
        const quint16 port = web ? f.ports.PHPpoort : f.ports.PCpoort;
        QCOMPARE(port, quint16(first + expected));
        QCOMPARE(bool(tunnel.IsListening()), listening);
        QCOMPARE(web ? f.ports.phpPortActive : f.ports.pcPortActive, listening);
        if (listening) {
            QCOMPARE(tunnel.ListeningPort(), port);
        } else {
            // Message 1 of the check, closing sentence included.
            const VerdictMessage message = MessageForVerdict(f.verdict(web));
            QCOMPARE(message.kind, VerdictMessage::Kind::Problem);
            QVERIFY(!message.goOn);
            QCOMPARE(message.text,
                     QStringLiteral(
                         "Er kan geen beveiligde verbinding met de server worden gemaakt.\r\n\r\n"
                         "Controleer of u de netwerkgegevens uit de handleiding goed hebt "
                         "ingevuld bij 'Opties'.\r\nHet kan ook zijn dat de huis- of "
                         "schoolinternetverbinding traag is of niet actief.\r\nWellicht wordt "
                         "uw internetverbinding geblokkeerd door een firewall.\r\n\r\nAls u het "
                         "probleem niet kunt oplossen meld dit dan aan uw ict-er."));
        }
        // The other forward keeps its port, and no other program's listener was reached.
        QCOMPARE(web ? f.ports.PCpoort : f.ports.PHPpoort, quint16(first + other));
        for (const auto& squatter : squatters)
            QVERIFY(!squatter->waitForNewConnection(0));
        f.tunnels.StopAll();
    }

    // Only counting past 65535 leaves no port: the opening ends at once, without the check.
    void countingPast65535_data()
    {
        QTest::addColumn<bool>("web");
        QTest::addColumn<int>("port");  // the forward's port, held by another program
        QTest::addColumn<int>("other"); // the other forward's port
        QTest::newRow("the last port") << true << 65535 << 65534;
        QTest::newRow("the last free port is the other forward's") << false << 65534 << 65535;
    }

    void countingPast65535()
    {
        QFETCH(bool, web);
        QFETCH(int, port);
        QFETCH(int, other);
        QTcpServer squatter;
        if (!squatter.listen(QHostAddress::LocalHost, quint16(port)))
            QSKIP("another program holds the port");
        StaleTcpTable table;
        table.hidden.insert(quint16(port));

        Fixture f(table);
        (web ? f.ports.PHPpoort : f.ports.PCpoort) = quint16(port);
        (web ? f.ports.PCpoort : f.ports.PHPpoort) = quint16(other);
        QVERIFY(f.open(web));

        QCOMPARE(f.noFreePort.count(), 1);
        QCOMPARE(f.finished.count(), 0);
        QVERIFY(!(web ? f.tunnels.WebTunnel() : f.tunnels.DesktopTunnel()).IsListening());
        QVERIFY(!squatter.waitForNewConnection(0));
        f.tunnels.StopAll();
    }
};

QTEST_GUILESS_MAIN(tst_ForwardOpener)
#include "tst_forwardopener.moc"
