#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

/// Connection state of a TCP table row, in the classic MIB numbering 1 to 12.
enum class TcpState : quint32 {
    /// A state newer than this code; the row's port still counts as taken.
    Unknown = 0,
    Closed = 1,
    Listen = 2,
    SynSent = 3,
    SynReceived = 4,
    Established = 5,
    FinWait1 = 6,
    FinWait2 = 7,
    CloseWait = 8,
    Closing = 9,
    LastAck = 10,
    TimeWait = 11,
    DeleteTcb = 12,
};

/// One row of the machine's TCP table. Addresses are IPv4 numbers in host order
/// (127.0.0.1 is 0x7F000001). A row of a listener on the IPv6 loopback address has
/// ipv6Loopback set; its addresses are then 0 and stand for ::1 and ::.
struct TcpRow {
    TcpState state = TcpState::Unknown;
    quint32 localAddress = 0;
    quint16 localPort = 0;
    quint32 remoteAddress = 0;
    quint16 remotePort = 0;
    bool ipv6Loopback = false;
    /// The process that owns the socket where the system tells (Windows), else 0.
    quint32 process = 0;

    bool operator==(const TcpRow&) const = default;
};

/// The machine's IPv4 TCP table and its IPv6 loopback listeners.
class TcpTable
{
public:
    virtual ~TcpTable() = default;
    /// The IPv4 rows sorted by local address, local port, remote address and remote port,
    /// then the IPv6 loopback listeners by port; none when the table cannot be read.
    virtual QList<TcpRow> read() const = 0;
};

/// Linux: builds the table from the kernel's TCP files. IPv6 listeners on "::" or on an
/// IPv4-mapped address also hold the IPv4 port, so they appear as IPv4 rows; listeners on
/// ::1 take connections to "localhost", so they appear as IPv6 loopback rows.
/// A missing IPv6 file counts as empty; any unreadable, malformed or truncated file
/// makes the whole table unreadable.
class ProcTcpTable : public TcpTable
{
public:
    explicit ProcTcpTable(QString tcpFile = QStringLiteral("/proc/net/tcp"),
                          QString tcp6File = QStringLiteral("/proc/net/tcp6"));
    QList<TcpRow> read() const override;

private:
    QString m_tcpFile;
    QString m_tcp6File;
};

/// Linux: builds the table from the kernel's socket diagnostics, several times quicker than
/// the TCP files, with the rows of ProcTcpTable. It reads the files when the diagnostics
/// cannot be asked.
class DiagTcpTable : public TcpTable
{
public:
    QList<TcpRow> read() const override;

private:
    ProcTcpTable m_files;
};

/// The sorted rows of the texts of the kernel's IPv4 and IPv6 TCP files (nullopt: no IPv6
/// file); nullopt when a text is malformed or truncated.
std::optional<QList<TcpRow>> TcpTableFromKernelFiles(const QByteArray& tcp,
                                                     const std::optional<QByteArray>& tcp6);

/// The sorted rows of the two tables Windows' GetExtendedTcpTable gives with
/// TCP_TABLE_OWNER_PID_ALL (MIB_TCPTABLE_OWNER_PID and MIB_TCP6TABLE_OWNER_PID, byte for
/// byte), decoded as the kernel files are: every IPv4 row, and of the IPv6 rows the
/// listeners on "::", on a mapped address or on ::1; nullopt when a table is cut short.
std::optional<QList<TcpRow>> TcpTableFromOwnerTables(QByteArrayView ipv4, QByteArrayView ipv6);

std::unique_ptr<TcpTable> createTcpTable();

/// The owner of one TCP socket as the kernel's socket diagnostics name it.
struct TcpSocketOwnerId {
    quint32 user = 0;
    /// The socket's inode: the processes that hold the socket have a descriptor that links to
    /// "socket:[inode]". 0 when no process holds it any more.
    quint64 inode = 0;
};

/// Linux: the owner of the machine's IPv4 TCP socket whose own end is localAddress:localPort
/// and whose other end is remoteAddress:remotePort (addresses in host order), asked of the
/// kernel's socket diagnostics. For a connection a listener accepted, that is the connecting
/// socket: its own end is the accepted connection's peer. nullopt when there is no such
/// socket or the kernel cannot be asked.
std::optional<TcpSocketOwnerId> TcpSocketOwner(quint32 localAddress, quint16 localPort,
                                               quint32 remoteAddress, quint16 remotePort);
