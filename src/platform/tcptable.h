#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

/// The machine's IPv4 TCP table in the layout of GetTcpTable with the sort flag set:
/// an unsigned 32-bit row count, then 20-byte rows of five unsigned 32-bit fields
/// (state 1-12, local address, local port, remote address, remote port). Addresses and
/// the ports' low 16 bits are in network byte order; rows are sorted by local address,
/// local port, remote address and remote port.
class TcpTable
{
public:
    virtual ~TcpTable() = default;
    /// The whole table, or an empty array when it cannot be read.
    virtual QByteArray GetTcpTable() const = 0;
};

/// Linux: builds the table from the kernel's TCP files. IPv6 listeners on "::" or on an
/// IPv4-mapped address also hold the IPv4 port, so they appear as IPv4 rows.
/// A missing IPv6 file counts as empty; any unreadable, malformed or truncated file
/// makes the whole table unreadable.
class ProcTcpTable : public TcpTable
{
public:
    explicit ProcTcpTable(QString tcpFile = QStringLiteral("/proc/net/tcp"),
                          QString tcp6File = QStringLiteral("/proc/net/tcp6"));
    QByteArray GetTcpTable() const override;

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
    QByteArray GetTcpTable() const override;

private:
    ProcTcpTable m_files;
};

/// The table of the texts of the kernel's IPv4 and IPv6 TCP files (nullopt: no IPv6 file);
/// an empty array when a text is malformed or truncated.
QByteArray TcpTableFromKernelFiles(const QByteArray& tcp, const std::optional<QByteArray>& tcp6);

std::unique_ptr<TcpTable> createTcpTable();
