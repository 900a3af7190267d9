#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

/// Whether a TCP socket on this machine is of this program: held by this process, or by a
/// process it started or one of theirs, of this program's own user.
struct SocketUser {
    enum class Verdict {
        /// This program, or a program it started (or one of theirs).
        ThisUser,
        OtherUser,
        /// A program of this user that this program did not start.
        OtherProgram,
        /// No such socket, or the system cannot tell whose it is.
        Unknown,
    };
    Verdict verdict = Verdict::Unknown;
    /// The socket's user as the texts name it (Linux: the user id; Windows: the account, or
    /// its SID), or for OtherProgram the program and its process number ("onbekend
    /// programma" when no process is found that holds it); "" otherwise.
    QString owner;
    /// This program's user, named the same way.
    QString self;
};

/// The user and program of the machine's IPv4 TCP socket whose own end is
/// localAddress:localPort and whose other end is remoteAddress:remotePort (addresses in host
/// order). For a connection a listener accepted, that is the connecting socket: its own end is
/// the accepted connection's peer. It is ThisUser when it is of this process's user and held
/// by this process, or by a process this one started or one of theirs (by the parent of each
/// process; a program started detached has another parent and is not among them); of this
/// user but held by no such process, OtherProgram; of another account, OtherUser.
/// Linux: the user id and the socket's inode from the kernel's socket diagnostics
/// (TcpSocketOwner), the holders by the descriptors in /proc. Windows: the process that owns
/// the socket in the TCP table. Without nameProgram, OtherProgram leaves owner "" where
/// finding the program would take a search of every process (Linux).
SocketUser TcpSocketUser(quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                         quint16 remotePort, bool nameProgram = true);

/// A process as /proc/<pid>/stat shows it.
struct ProcessStatus {
    qint64 parent = 0;
    /// Since the system's start, in clock ticks.
    quint64 started = 0;
    QString name;
};

/// Linux: the text of /proc/<pid>/stat read; nullopt when it is cut short or malformed.
std::optional<ProcessStatus> ProcessStatusFromStat(QByteArrayView stat);
