#include "sockettable.h"

#include <QtEndian>
#include <array>
#include <cstring>

QString GetInetAddrStr(quint32 address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, 4);
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

QString StateName(quint32 state)
{
    static const std::array<const char*, 12> names = {
        "closed",     "listening",  "sent",    "received", "established", "fin wait 1",
        "fin wait 2", "close wait", "closing", "last ack", "time wait",   "TCB deleted"};
    if (state < 1 || state > names.size())
        return {};
    return QString::fromLatin1(names[state - 1]);
}

QString StatusText(quint32 state)
{
    return QString::number(state) + QStringLiteral("( ") + StateName(state) + QStringLiteral(" )");
}

QList<SocketRow> DecodeTcpTable(const QByteArray& table)
{
    constexpr qsizetype rowSize = 20;
    const auto word = [&table](qsizetype offset) {
        quint32 value;
        std::memcpy(&value, table.constData() + offset, 4);
        return value;
    };
    if (table.size() < 4)
        return {};
    const quint32 count = word(0);
    if (count > quint64(table.size() - 4) / rowSize)
        return {};

    QList<SocketRow> rows;
    rows.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype offset = 4 + rowSize * i;
        const auto port = [&](qsizetype field) {
            return QString::number(qFromBigEndian(quint16(word(offset + field) & 0xFFFF)));
        };
        rows.append({GetInetAddrStr(word(offset + 4)), port(8), GetInetAddrStr(word(offset + 12)),
                     port(16), StatusText(word(offset))});
    }
    return rows;
}
