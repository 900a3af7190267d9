#include "tcptable.h"

#include "tcptable_p.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

using namespace KernelTcp;

namespace
{

std::optional<quint32> hexWord(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    quint32 value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | quint32(digit);
    }
    return value;
}

struct Endpoint {
    QByteArray address; // 4 or 16 bytes, network order
    quint16 port;
};

// "0100007F:0CEA": the kernel prints each 32-bit word of the address as a host-order
// number, so its native bytes are the address bytes; the port is printed in host order.
std::optional<Endpoint> endpoint(QByteArrayView text, qsizetype addressBytes)
{
    const qsizetype hexLength = addressBytes * 2;
    if (text.size() != hexLength + 5 || text[hexLength] != ':')
        return std::nullopt;
    Endpoint result;
    for (qsizetype i = 0; i < hexLength; i += 8) {
        const auto word = hexWord(text.sliced(i, 8));
        if (!word)
            return std::nullopt;
        result.address.append(reinterpret_cast<const char*>(&*word), 4);
    }
    const auto port = hexWord(text.sliced(hexLength + 1));
    if (!port)
        return std::nullopt;
    result.port = quint16(*port);
    return result;
}

// The IPv4 address an IPv6 address stands for on the IPv4 side: "::" is the IPv4
// wildcard and "::ffff:a.b.c.d" is a.b.c.d; any other address has none.
std::optional<quint32> ipv4Side(const void* address)
{
    static const char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
    static const char zero[16] = {};
    if (std::memcmp(address, zero, 16) == 0)
        return 0;
    if (std::memcmp(address, mappedPrefix, 12) != 0)
        return std::nullopt;
    return ipv4Number(static_cast<const char*>(address) + 12);
}

} // namespace

namespace KernelTcp
{

// Linux tcp_states.h numbering to the table's states.
TcpState tcpState(quint32 linuxState)
{
    switch (linuxState) {
    case 1: // ESTABLISHED
        return TcpState::Established;
    case 2: // SYN_SENT
        return TcpState::SynSent;
    case 3:  // SYN_RECV
    case 12: // NEW_SYN_RECV
        return TcpState::SynReceived;
    case 4: // FIN_WAIT1
        return TcpState::FinWait1;
    case 5: // FIN_WAIT2
        return TcpState::FinWait2;
    case 6: // TIME_WAIT
        return TcpState::TimeWait;
    case 7: // CLOSE
        return TcpState::Closed;
    case 8: // CLOSE_WAIT
        return TcpState::CloseWait;
    case 9: // LAST_ACK
        return TcpState::LastAck;
    case LinuxListen:
        return TcpState::Listen;
    case 11: // CLOSING
        return TcpState::Closing;
    }
    // A state newer than this code: keep the row, its port is still taken.
    return TcpState::Unknown;
}

// An IPv4 address in network order, as it sits in memory, as a host-order number.
quint32 ipv4Number(const void* address)
{
    return qFromBigEndian<quint32>(address);
}

// The row of an IPv6 listener, when it holds a port that matters here: on the IPv4 side,
// or on ::1.
std::optional<TcpRow> ipv6ListenerRow(const void* local, quint16 localPort, const void* remote,
                                      quint16 remotePort)
{
    static const char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (const auto localV4 = ipv4Side(local))
        return TcpRow{TcpState::Listen, *localV4, localPort, ipv4Side(remote).value_or(0),
                      remotePort};
    if (std::memcmp(local, loopback, 16) == 0)
        return TcpRow{TcpState::Listen, 0, localPort, 0, remotePort, true};
    return std::nullopt;
}

// IPv4 rows ordered by local address, local port, remote address and remote port, then
// the IPv6 loopback rows.
QList<TcpRow> sorted(QList<TcpRow> rows)
{
    const auto key = [](const TcpRow& r) {
        return std::tuple(r.ipv6Loopback, r.localAddress, r.localPort, r.remoteAddress,
                          r.remotePort);
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&key](const TcpRow& a, const TcpRow& b) { return key(a) < key(b); });
    return rows;
}

} // namespace KernelTcp

namespace
{

// Appends the rows of one kernel TCP file; false when the text is not such a file.
bool parseFile(const QByteArray& text, bool ipv6, QList<TcpRow>& rows)
{
    if (!text.endsWith('\n'))
        return false; // truncated
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray header = lines.first().simplified();
    if (!header.startsWith("sl ") || !header.contains("local_address"))
        return false;
    const qsizetype addressBytes = ipv6 ? 16 : 4;
    // The last element is the empty text after the final line break.
    for (qsizetype i = 1; i < lines.size() - 1; ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Full, time-wait and request sockets all print at least twelve fields.
        if (fields.size() < 12 || !fields[0].endsWith(':'))
            return false;
        const auto local = endpoint(fields[1], addressBytes);
        const auto remote = endpoint(fields[2], addressBytes);
        const auto state = hexWord(fields[3]);
        if (!local || !remote || !state || fields[3].size() != 2)
            return false;
        if (!ipv6) {
            rows.append({tcpState(*state), ipv4Number(local->address.constData()), local->port,
                         ipv4Number(remote->address.constData()), remote->port});
            continue;
        }
        if (*state != LinuxListen)
            continue;
        if (const auto row = ipv6ListenerRow(local->address.constData(), local->port,
                                             remote->address.constData(), remote->port))
            rows.append(*row);
    }
    return true;
}

} // namespace

std::optional<QList<TcpRow>> TcpTableFromKernelFiles(const QByteArray& tcp,
                                                     const std::optional<QByteArray>& tcp6)
{
    QList<TcpRow> rows;
    if (!parseFile(tcp, false, rows) || (tcp6 && !parseFile(*tcp6, true, rows)))
        return std::nullopt;
    return sorted(std::move(rows));
}

namespace
{

// Windows' tables hold native (little-endian) numbers; the addresses and the ports' low 16
// bits are in network order as they sit in memory.
quint32 dword(const char* at)
{
    return qFromLittleEndian<quint32>(at);
}

quint16 networkPort(const char* at)
{
    return qFromBigEndian<quint16>(at);
}

TcpState windowsState(quint32 state)
{
    // MIB_TCP_STATE uses the classic numbers.
    return state >= 1 && state <= 12 ? TcpState(state) : TcpState::Unknown;
}

// The row count of a table and whether all its rows are there.
std::optional<quint32> rowCount(QByteArrayView table, qsizetype rowSize)
{
    if (table.size() < 4)
        return std::nullopt;
    const quint32 count = dword(table.data());
    if (qsizetype(count) > (table.size() - 4) / rowSize)
        return std::nullopt;
    return count;
}

} // namespace

std::optional<QList<TcpRow>> TcpTableFromOwnerTables(QByteArrayView ipv4, QByteArrayView ipv6)
{
    // MIB_TCPROW_OWNER_PID: state, local address, local port, remote address, remote port,
    // owning process.
    constexpr qsizetype Ipv4Row = 24;
    // MIB_TCP6ROW_OWNER_PID: local address[16], scope, port; remote address[16], scope,
    // port; state, owning process.
    constexpr qsizetype Ipv6Row = 56;
    const auto ipv4Rows = rowCount(ipv4, Ipv4Row);
    const auto ipv6Rows = rowCount(ipv6, Ipv6Row);
    if (!ipv4Rows || !ipv6Rows)
        return std::nullopt;
    QList<TcpRow> rows;
    for (quint32 i = 0; i < *ipv4Rows; ++i) {
        const char* row = ipv4.data() + 4 + i * Ipv4Row;
        TcpRow decoded{windowsState(dword(row)), ipv4Number(row + 4), networkPort(row + 8),
                       ipv4Number(row + 12), networkPort(row + 16)};
        decoded.process = dword(row + 20);
        rows.append(decoded);
    }
    for (quint32 i = 0; i < *ipv6Rows; ++i) {
        const char* row = ipv6.data() + 4 + i * Ipv6Row;
        if (windowsState(dword(row + 48)) != TcpState::Listen)
            continue;
        if (auto decoded =
                ipv6ListenerRow(row, networkPort(row + 20), row + 24, networkPort(row + 44))) {
            decoded->process = dword(row + 52);
            rows.append(*decoded);
        }
    }
    return sorted(std::move(rows));
}
