#pragma once

#include "platform/tcptable.h"

#include <QList>
#include <QtEndian>
#include <cstring>

/// A TCP table that tests fill row by row; counts how often it is read.
class FakeTcpTable : public TcpTable
{
public:
    struct Row {
        quint32 state;
        QByteArray localAddress; // four bytes
        quint16 localPort;
    };

    QByteArray GetTcpTable() const override
    {
        ++reads;
        QByteArray table;
        append(table, quint32(rows.size()));
        for (const Row& row : rows) {
            quint32 address;
            std::memcpy(&address, row.localAddress.constData(), 4);
            append(table, row.state);
            append(table, address);
            append(table, qToBigEndian(row.localPort));
            append(table, 0);
            append(table, 0);
        }
        return table;
    }

    static QByteArray loopback() { return QByteArray("\x7f\x00\x00\x01", 4); }

    QList<Row> rows;
    mutable int reads = 0;

private:
    static void append(QByteArray& table, quint32 value)
    {
        table.append(reinterpret_cast<const char*>(&value), 4);
    }
};
