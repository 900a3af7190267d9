#include "tunnel/sockettable.h"

#include <QTest>
#include <QtEndian>
#include <cstring>

namespace
{

void appendWord(QByteArray& table, quint32 value)
{
    table.append(reinterpret_cast<const char*>(&value), 4);
}

QByteArray address(uchar a, uchar b, uchar c, uchar d)
{
    const char bytes[4] = {char(a), char(b), char(c), char(d)};
    return QByteArray(bytes, 4);
}

quint32 fromBytes(const QByteArray& bytes)
{
    quint32 value;
    std::memcpy(&value, bytes.constData(), 4);
    return value;
}

// One row the way GetTcpTable lays it out.
void appendRow(QByteArray& table, quint32 state, const QByteArray& local, quint16 localPort,
               const QByteArray& remote, quint16 remotePort)
{
    appendWord(table, state);
    appendWord(table, fromBytes(local));
    appendWord(table, qToBigEndian(localPort));
    appendWord(table, fromBytes(remote));
    appendWord(table, qToBigEndian(remotePort));
}

} // namespace

class TestSocketTable : public QObject
{
    Q_OBJECT

private slots:
    void statusTexts_data()
    {
        QTest::addColumn<quint32>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1u << "1( closed )";
        QTest::newRow("2") << 2u << "2( listening )";
        QTest::newRow("3") << 3u << "3( sent )";
        QTest::newRow("4") << 4u << "4( received )";
        QTest::newRow("5") << 5u << "5( established )";
        QTest::newRow("6") << 6u << "6( fin wait 1 )";
        QTest::newRow("7") << 7u << "7( fin wait 2 )";
        QTest::newRow("8") << 8u << "8( close wait )";
        QTest::newRow("9") << 9u << "9( closing )";
        QTest::newRow("10") << 10u << "10( last ack )";
        QTest::newRow("11") << 11u << "11( time wait )";
        QTest::newRow("12") << 12u << "12( TCB deleted )";
        QTest::newRow("0") << 0u << "0(  )";
        QTest::newRow("13") << 13u << "13(  )";
        QTest::newRow("max") << 4294967295u << "4294967295(  )";
    }

    void statusTexts()
    {
        QFETCH(quint32, state);
        QFETCH(QString, text);
        QCOMPARE(StatusText(state), text);
    }

    void addressText()
    {
        QCOMPARE(GetInetAddrStr(fromBytes(address(192, 168, 1, 254))), "192.168.1.254");
        QCOMPARE(GetInetAddrStr(0), "0.0.0.0");
    }

    void decodesRowsInTableOrder()
    {
        QByteArray table;
        appendWord(table, 2);
        // Out of order on purpose: the list keeps the table's order.
        appendRow(table, 5, address(127, 0, 0, 1), 40000, address(10, 0, 0, 7), 65535);
        appendRow(table, 2, address(0, 0, 0, 0), 22, address(0, 0, 0, 0), 0);
        const QList<SocketRow> rows = DecodeTcpTable(table);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].localAddress, "127.0.0.1");
        QCOMPARE(rows[0].localPort, "40000"); // above 32767, still positive
        QCOMPARE(rows[0].remoteAddress, "10.0.0.7");
        QCOMPARE(rows[0].remotePort, "65535");
        QCOMPARE(rows[0].status, "5( established )");
        QCOMPARE(rows[1].localPort, "22");
        QCOMPARE(rows[1].status, "2( listening )");
    }

    void inconsistentTablesGiveNoRows_data()
    {
        QTest::addColumn<QByteArray>("table");
        QByteArray oneRow;
        appendWord(oneRow, 1);
        appendRow(oneRow, 2, address(127, 0, 0, 1), 80, address(0, 0, 0, 0), 0);

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short count") << QByteArray("\x01\x00", 2);
        QTest::newRow("row cut off") << oneRow.left(oneRow.size() - 1);
        QByteArray huge = oneRow;
        huge.replace(0, 4, QByteArray("\xff\xff\xff\xff", 4));
        QTest::newRow("count far too big") << huge;
    }

    void inconsistentTablesGiveNoRows()
    {
        QFETCH(QByteArray, table);
        QVERIFY(DecodeTcpTable(table).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSocketTable)
#include "tst_sockettable.moc"
