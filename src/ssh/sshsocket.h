#pragma once

// The socket calls of the SSH worker, the same for every system: POSIX sockets in
// sshsocket_posix.cpp, Winsock in sshsocket_windows.cpp (the build picks one). Internal to the
// forward.

#include "platform/systemsockets.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <libssh/libssh.h> // socket_t, the socket type libssh takes and gives

using Socket = socket_t;
inline constexpr Socket NoSocket = SSH_INVALID_SOCKET;

namespace Sockets
{

/// Makes the system's sockets usable for this process; false when they cannot be.
bool ready();

/// A TCP socket of the address family, non-blocking and not inherited by child processes;
/// NoSocket on failure (lastError tells why).
Socket openTcp(int family);
/// The next connection on a non-blocking listener, non-blocking and not inherited, with its
/// peer; NoSocket when none waits or on failure (lastError tells which).
Socket accept(Socket listener, sockaddr_in& peer);
/// Starts connecting a non-blocking socket: 0 when connected at once, otherwise the error
/// (connectPending tells whether it goes on).
int connect(Socket socket, const sockaddr* address, socklen_t length);
/// The error a pending connect ended with; 0 while it is pending or when it worked.
int pendingError(Socket socket);
/// True when the socket has a peer.
bool connected(Socket socket);
void close(Socket socket);

void setNonBlocking(Socket socket);
void setNoDelay(Socket socket);
void setKeepAlive(Socket socket);
/// Lets a new listener have its port while earlier connections on it wait out their end,
/// and never while another socket listens on it.
void setListenerPortUse(Socket socket);
/// Has a listener refuse new connections before it is closed, where the system can do that
/// apart from closing.
void stopListener(Socket socket);
/// Ends the sending side; the peer reads the end of the stream.
void shutdownSend(Socket socket);

/// Bytes read, 0 at the end of the stream, -1 on failure (lastError tells why).
std::int64_t receive(Socket socket, char* data, std::size_t size);
/// Bytes sent, -1 on failure (lastError tells why). Never raises a signal.
std::int64_t send(Socket socket, const char* data, std::size_t size);
/// Waits until one of the sockets is ready or timeoutMs passed (-1: no limit). The number of
/// ready sockets, -1 on failure.
int poll(pollfd* sockets, std::size_t count, int timeoutMs);

/// The error of the last failed call on this thread.
int lastError();
/// The system's text for an error, in the system's language where it has one.
QString errorText(int error);
/// The call would have waited, or a signal broke it off: try again later.
bool wouldBlock(int error);
/// A signal broke the call off.
bool interrupted(int error);
/// A non-blocking connect goes on.
bool connectPending(int error);
/// A connection went away before accept took it.
bool connectionAborted(int error);
/// Nothing accepts connections there, or there is no way to the address.
bool refused(int error);
/// The system or this process has no descriptors or buffers left for now.
bool outOfResources(int error);
bool timedOut(int error);

} // namespace Sockets

/// A socket that turns readable when signalled from any thread, for waking a poll().
class WakeUp
{
public:
    WakeUp() = default;
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    ~WakeUp();

    /// False when it cannot be made (lastError tells why).
    bool open();
    /// The end to poll for reading; NoSocket until open.
    Socket socket() const { return m_read; }
    void signal() const;
    /// Takes the signals given so far.
    void drain() const;

private:
    Socket m_read = NoSocket;
    /// The end signal writes to; on some systems the same as m_read.
    Socket m_write = NoSocket;
};
