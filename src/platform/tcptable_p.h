#pragma once

// The decoding of the kernel's TCP sockets that the files and the socket diagnostics share.

#include "tcptable.h"

#include <QList>
#include <optional>

namespace KernelTcp
{

// The kernel's number for a listening socket.
constexpr quint32 LinuxListen = 0x0A;

TcpState tcpState(quint32 linuxState);
quint32 ipv4Number(const void* address);
std::optional<TcpRow> ipv6ListenerRow(const void* local, quint16 localPort, const void* remote,
                                      quint16 remotePort);
QList<TcpRow> sorted(QList<TcpRow> rows);

} // namespace KernelTcp
