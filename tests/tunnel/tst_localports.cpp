#include "tunnel/localports.h"

#include <QTest>

namespace
{

SocketRow row(const QString& localPort, quint32 state,
              const QString& localAddress = QStringLiteral("127.0.0.1"))
{
    return {localAddress, localPort, QStringLiteral("0.0.0.0"), QStringLiteral("0"),
            StatusText(state)};
}

} // namespace

class TestLocalPorts : public QObject
{
    Q_OBJECT

private slots:
    void portInListComparesWholeText()
    {
        const QList<SocketRow> rows = {row("40000", 2)};
        QVERIFY(portInList(rows, "40000"));
        QVERIFY(!portInList(rows, "040000"));
        QVERIFY(!portInList(rows, "4000"));
        QVERIFY(!portInList(rows, "40000 "));
        QVERIFY(!portInList({}, "40000"));
    }

    void tunnelPort_data()
    {
        QTest::addColumn<QString>("tunnel");
        QTest::addColumn<QString>("port");
        QTest::newRow("plain") << "40010"
                               << "40010";
        QTest::newRow("leading zero") << "040000"
                                      << "40000";
        QTest::newRow("lowest") << "1"
                                << "1";
        QTest::newRow("highest") << "65535"
                                 << "65535";
        QTest::newRow("zero") << "0"
                              << "";
        QTest::newRow("too high") << "65536"
                                  << "";
        QTest::newRow("overflow") << "99999999999999999999"
                                  << "";
        QTest::newRow("letters") << "poort"
                                 << "";
        QTest::newRow("sign") << "+40000"
                              << "";
        QTest::newRow("negative") << "-1"
                                  << "";
        QTest::newRow("blank inside") << "40 000"
                                      << "";
        QTest::newRow("fraction") << "40000.5"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void tunnelPort()
    {
        QFETCH(QString, tunnel);
        QFETCH(QString, port);
        QCOMPARE(TunnelPort(tunnel), port);
    }

    void choosePorts_data()
    {
        QTest::addColumn<QList<SocketRow>>("rows");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("pc");
        QTest::addColumn<QString>("php");
        QTest::newRow("both free") << QList<SocketRow>{row("39999", 2), row("40002", 5)} << "40000"
                                   << "40000"
                                   << "40001";
        for (const quint32 state : {1u, 2u, 5u, 11u}) {
            QTest::addRow("40000 used, state %u", state)
                << QList<SocketRow>{row("40000", state, "10.1.2.3")} << "40000"
                << "40001"
                << "40002";
        }
        QTest::newRow("40001 used") << QList<SocketRow>{row("40001", 5)} << "40000"
                                    << "40000"
                                    << "40002";
        QTest::newRow("run of used ports")
            << QList<SocketRow>{row("40000", 2), row("40001", 2), row("40002", 11), row("40004", 2)}
            << "40000"
            << "40003"
            << "40005";
        QTest::newRow("start 40010") << QList<SocketRow>{row("40000", 2)} << "40010"
                                     << "40010"
                                     << "40011";
        QTest::newRow("last pair") << QList<SocketRow>{row("65533", 2)} << "65533"
                                   << "65534"
                                   << "65535";
        QTest::newRow("past 65535 for the web port")
            << QList<SocketRow>{row("65534", 2), row("65535", 2)} << "65533"
            << ""
            << "";
        QTest::newRow("desktop port is 65535") << QList<SocketRow>{row("65534", 2)} << "65534"
                                               << ""
                                               << "";
        QTest::newRow("past 65535 for the desktop port")
            << QList<SocketRow>{row("65535", 2)} << "65535"
            << ""
            << "";
    }

    void choosePorts()
    {
        QFETCH(QList<SocketRow>, rows);
        QFETCH(QString, first);
        QFETCH(QString, pc);
        QFETCH(QString, php);
        const LocalPorts ports = ChoosePorts(rows, first);
        QCOMPARE(ports.PCpoort, pc);
        QCOMPARE(ports.PHPpoort, php);
    }

    void nextFreePortStopsAtTheTop()
    {
        const QList<SocketRow> rows = {row("65534", 2), row("65535", 6)};
        QCOMPARE(NextFreePort(rows, "65533"), "65533");
        QCOMPARE(NextFreePort(rows, "65534"), "");
        QCOMPARE(NextFreePort(rows, ""), "");
        QVERIFY(!NoFreePortMessage().isEmpty());
    }

    void listeningFlags_data()
    {
        QTest::addColumn<QList<SocketRow>>("rows");
        QTest::addColumn<bool>("pc");
        QTest::addColumn<bool>("php");
        QTest::newRow("empty list") << QList<SocketRow>{} << false << false;
        QTest::newRow("lone listener") << QList<SocketRow>{row("40001", 2)} << false << true;
        QTest::newRow("listener then connection")
            << QList<SocketRow>{row("40001", 2), row("40001", 5)} << false << false;
        QTest::newRow("connection then listener")
            << QList<SocketRow>{row("40000", 5), row("40000", 2, "0.0.0.0")} << true << false;
        QTest::newRow("both listening")
            << QList<SocketRow>{row("40000", 2), row("40001", 2)} << true << true;
        QTest::newRow("other port") << QList<SocketRow>{row("40002", 2)} << false << false;
    }

    void listeningFlags()
    {
        QFETCH(QList<SocketRow>, rows);
        QFETCH(bool, pc);
        QFETCH(bool, php);
        const PortActivity activity = ListeningFlags(rows, "40000", "40001");
        QCOMPARE(activity.pcPortActive, pc);
        QCOMPARE(activity.phpPortActive, php);
    }
};

QTEST_GUILESS_MAIN(TestLocalPorts)
#include "tst_localports.moc"
