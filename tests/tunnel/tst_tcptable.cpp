#include "platform/tcptable.h"
#include "tunnel/sockettable.h"

#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cstddef>
#include <cstring>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

QString fixture(const QString& name)
{
    return QStringLiteral(WPP_TCP_FIXTURES "/") + name;
}

QStringList rowText(const SocketRow& row)
{
    return {row.localAddress, row.localPort, row.remoteAddress, row.remotePort, row.status};
}

QList<QStringList> decoded(const QByteArray& table)
{
    QList<QStringList> rows;
    for (const SocketRow& row : DecodeTcpTable(table))
        rows.append(rowText(row));
    return rows;
}

quint32 word(const QByteArray& table, qsizetype offset)
{
    quint32 value;
    std::memcpy(&value, table.constData() + offset, 4);
    return value;
}

} // namespace

class TestTcpTable : public QObject
{
    Q_OBJECT

private slots:
    void ipv4RowsSortedWithMibStates()
    {
        const ProcTcpTable table(fixture(QStringLiteral("tcp_ipv4")),
                                 fixture(QStringLiteral("absent")));
        const QList<QStringList> expected = {
            {"0.0.0.0", "22", "0.0.0.0", "0", "2( listening )"},
            {"10.0.2.15", "22", "10.0.2.2", "50000", "5( established )"},
            {"127.0.0.1", "8080", "127.0.0.1", "57344", "7( fin wait 2 )"},
            {"127.0.0.1", "40000", "0.0.0.0", "0", "2( listening )"},
            {"127.0.0.1", "40000", "127.0.0.1", "54321", "5( established )"},
            {"127.0.0.1", "40001", "127.0.0.1", "36819", "11( time wait )"},
            // A state this code does not know: the port still counts as taken.
            {"127.0.0.1", "40960", "0.0.0.0", "0", "0(  )"},
        };
        QCOMPARE(decoded(table.GetTcpTable()), expected);
    }

    void layoutIsNetworkOrder()
    {
        const QByteArray t =
            ProcTcpTable(fixture(QStringLiteral("tcp_ipv4")), fixture(QStringLiteral("absent")))
                .GetTcpTable();
        QCOMPARE(t.size(), 4 + 7 * 20);
        QCOMPARE(word(t, 0), 7u);
        // Fourth row: 127.0.0.1:40000 listening.
        const qsizetype row = 4 + 3 * 20;
        QCOMPARE(word(t, row), 2u);
        QCOMPARE(t.mid(row + 4, 4), QByteArray("\x7f\x00\x00\x01", 4));
        QCOMPARE(t.mid(row + 8, 2), QByteArray("\x9c\x40", 2));
    }

    void dualStackListenersCountAsIpv4()
    {
        const ProcTcpTable table(fixture(QStringLiteral("tcp_empty")),
                                 fixture(QStringLiteral("tcp6_dualstack")));
        // "::" and "::ffff:127.0.0.1" listeners map in; "::1", link-local and
        // connections do not.
        const QList<QStringList> expected = {
            {"0.0.0.0", "8081", "0.0.0.0", "0", "2( listening )"},
            {"127.0.0.1", "40002", "0.0.0.0", "0", "2( listening )"},
        };
        QCOMPARE(decoded(table.GetTcpTable()), expected);
    }

    void brokenFilesGiveNoTable_data()
    {
        QTest::addColumn<QString>("tcp");
        QTest::addColumn<QString>("tcp6");
        const QString absent = QStringLiteral("absent");
        QTest::newRow("no IPv4 file") << absent << absent;
        QTest::newRow("truncated") << "tcp_truncated" << absent;
        QTest::newRow("bad hex") << "tcp_badhex" << absent;
        QTest::newRow("line too short") << "tcp_shortline" << absent;
        QTest::newRow("no header") << "tcp_noheader" << absent;
        QTest::newRow("one-digit state") << "tcp_badstate" << absent;
        QTest::newRow("garbage") << "tcp_garbage" << absent;
        QTest::newRow("truncated IPv6") << "tcp_ipv4"
                                        << "tcp6_truncated";
        QTest::newRow("IPv4 file in IPv6 place") << "tcp_ipv4"
                                                 << "tcp_ipv4";
    }

    void brokenFilesGiveNoTable()
    {
        QFETCH(QString, tcp);
        QFETCH(QString, tcp6);
        const QByteArray t = ProcTcpTable(fixture(tcp), fixture(tcp6)).GetTcpTable();
        QVERIFY(t.isEmpty());
        QVERIFY(DecodeTcpTable(t).isEmpty());
    }

    void diagnosticsAndFilesAgreeOnOurSockets()
    {
        QTcpServer v4, any, v6;
        QVERIFY(v4.listen(QHostAddress::LocalHost));
        QVERIFY(any.listen(QHostAddress::Any)); // dual stack: shows as an IPv4 listener
        const bool ipv6 = v6.listen(QHostAddress::LocalHostIPv6); // IPv6 only: no row
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, v4.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(v4.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> accepted(v4.nextPendingConnection());

        QSet<QString> ports = {QString::number(v4.serverPort()), QString::number(any.serverPort())};
        if (ipv6) // without IPv6 its port would be 0, the remote port of every listener
            ports.insert(QString::number(v6.serverPort()));
        const auto ours = [&ports](const QByteArray& table) {
            QList<QStringList> rows;
            for (const QStringList& row : decoded(table))
                if (ports.contains(row[1]) || ports.contains(row[3]))
                    rows.append(row);
            return rows;
        };
        const QString v4Port = QString::number(v4.serverPort());
        const QString clientPort = QString::number(client.localPort());
        const QList<QStringList> open = ours(DiagTcpTable().GetTcpTable());
        QCOMPARE(open, ours(ProcTcpTable().GetTcpTable()));
        QVERIFY(
            open.contains(QStringList({"127.0.0.1", v4Port, "0.0.0.0", "0", "2( listening )"})));
        QVERIFY(open.contains(QStringList(
            {"0.0.0.0", QString::number(any.serverPort()), "0.0.0.0", "0", "2( listening )"})));
        QVERIFY(open.contains(
            QStringList({"127.0.0.1", clientPort, "127.0.0.1", v4Port, "5( established )"})));
        QVERIFY(open.contains(
            QStringList({"127.0.0.1", v4Port, "127.0.0.1", clientPort, "5( established )"})));
        if (ipv6)
            QVERIFY(!ours(DiagTcpTable().GetTcpTable())
                         .contains(QStringList({"0.0.0.0", QString::number(v6.serverPort()),
                                                "0.0.0.0", "0", "2( listening )"})));
        QCOMPARE(open.size(), 4);

        // The side that closes first waits in time-wait, which both readers show.
        client.disconnectFromHost();
        accepted->close();
        const QStringList timeWait = {"127.0.0.1", clientPort, "127.0.0.1", v4Port,
                                      "11( time wait )"};
        QTRY_VERIFY(ours(DiagTcpTable().GetTcpTable()).contains(timeWait));
        QCOMPARE(ours(DiagTcpTable().GetTcpTable()), ours(ProcTcpTable().GetTcpTable()));
    }

    void filesServeWhenTheDiagnosticsCannotBeAsked()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QStringList expected = {"127.0.0.1", QString::number(server.serverPort()), "0.0.0.0",
                                      "0", "2( listening )"};
        // A child whose netlink sockets are refused, as in a locked-down container.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            sock_filter refuseNetlink[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{sizeof refuseNetlink / sizeof *refuseNetlink, refuseNetlink};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                _exit(3);
            if (socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG) >= 0)
                _exit(2);
            _exit(decoded(DiagTcpTable().GetTcpTable()).contains(expected) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void realTableShowsOurListeners_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::addColumn<QString>("shownAs");
        QTest::newRow("IPv4 loopback") << QHostAddress(QHostAddress::LocalHost) << "127.0.0.1";
        QTest::newRow("dual-stack any") << QHostAddress(QHostAddress::Any) << "0.0.0.0";
    }

    void realTableShowsOurListeners()
    {
        QFETCH(QHostAddress, address);
        QFETCH(QString, shownAs);
        QTcpServer server;
        if (address == QHostAddress(QHostAddress::Any) && !QFile::exists("/proc/net/tcp6"))
            QSKIP("no IPv6 in this kernel");
        QVERIFY(server.listen(address));
        const QString port = QString::number(server.serverPort());
        const QStringList expected = {shownAs, port, "0.0.0.0", "0", "2( listening )"};
        QVERIFY(decoded(createTcpTable()->GetTcpTable()).contains(expected));
        server.close();
        QVERIFY(!decoded(createTcpTable()->GetTcpTable()).contains(expected));
    }
};

QTEST_GUILESS_MAIN(TestTcpTable)
#include "tst_tcptable.moc"
