#pragma once

#include <QString>

/// Whether a TCP socket on this machine is of this program's own user (Windows: of this
/// program or a program it started).
struct SocketUser {
    enum class Verdict {
        ThisUser,
        OtherUser,
        /// Windows: a program of this user that this program did not start.
        OtherProgram,
        /// No such socket, or the system cannot tell whose it is.
        Unknown,
    };
    Verdict verdict = Verdict::Unknown;
    /// The socket's user as the texts name it (Linux: the user id; Windows: the account, or
    /// its SID), or for OtherProgram the program and its process number; "" otherwise.
    QString owner;
    /// This program's user, named the same way.
    QString self;
};

/// The user of the machine's IPv4 TCP socket whose own end is localAddress:localPort and whose
/// other end is remoteAddress:remotePort (addresses in host order). For a connection a
/// listener accepted, that is the connecting socket: its own end is the accepted connection's
/// peer. Linux: the socket's user id against this process's effective one, from the kernel's
/// socket diagnostics (TcpSocketOwner). Windows: the process that owns the socket in the TCP
/// table: this process, or one it started or one of theirs (by the parent of each process),
/// is ThisUser; a process of another account is OtherUser, any other OtherProgram.
SocketUser TcpSocketUser(quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                         quint16 remotePort);
