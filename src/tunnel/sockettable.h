#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

/// One row of the socket list, as the window shows it.
struct SocketRow {
    QString localAddress;
    QString localPort;
    QString remoteAddress;
    QString remotePort;
    QString status;
};

/// Dotted decimal text of an IPv4 address in network byte order.
QString GetInetAddrStr(quint32 address);

/// The MIB_TCP_STATE name of a state number; "" for a number outside 1-12.
QString StateName(quint32 state);

/// The status column's text: the number, "( ", the name and " )", e.g. "2( listening )".
QString StatusText(quint32 state);

/// The rows of a table in the TcpTable layout, in table order. A table whose row count
/// does not fit its size gives no rows.
QList<SocketRow> DecodeTcpTable(const QByteArray& table);
