#include "tcptable.h"

// In this order: winsock2.h before windows.h, iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <QByteArray>

namespace
{

/// One address family's table with the owning process of each row, every state included;
/// nullopt when it cannot be read.
std::optional<QByteArray> ownerTable(ULONG family)
{
    QByteArray buffer;
    DWORD size = 0;
    // The table may grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const DWORD rc = ::GetExtendedTcpTable(buffer.isEmpty() ? nullptr : buffer.data(), &size,
                                               TRUE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (rc == NO_ERROR && !buffer.isEmpty()) {
            buffer.truncate(size);
            return buffer;
        }
        if (rc != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
        buffer.resize(size);
    }
    return std::nullopt;
}

/// Windows: the system's IPv4 and IPv6 TCP tables with their owning processes.
class WindowsTcpTable : public TcpTable
{
public:
    QList<TcpRow> read() const override
    {
        const auto ipv4 = ownerTable(AF_INET);
        if (!ipv4)
            return {};
        // A system without IPv6 has an empty IPv6 table.
        const QByteArray ipv6 = ownerTable(AF_INET6).value_or(QByteArray(4, '\0'));
        return TcpTableFromOwnerTables(*ipv4, ipv6).value_or(QList<TcpRow>());
    }
};

} // namespace

std::unique_ptr<TcpTable> createTcpTable()
{
    return std::make_unique<WindowsTcpTable>();
}
