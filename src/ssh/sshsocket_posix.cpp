/*
 * Implements the Sockets calls and WakeUp with POSIX system calls; failures are reported through
 * errno, which lastError returns. Sockets are made and accepted non-blocking and close-on-exec in
 * the same call that creates them. WakeUp uses one eventfd as both ends: signal adds to its
 * counter, which makes it readable, and drain reads the counter back to zero.
 */
#include "sshsocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Sockets
{

bool ready()
{
    // POSIX sockets need no start-up.
    return true;
}

Socket openTcp(int family)
{
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

Socket accept(Socket listener, sockaddr_in& peer)
{
    socklen_t length = sizeof peer;
    return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int connect(Socket socket, const sockaddr* address, socklen_t length)
{
    // 0 means connected at once; otherwise errno, such as EINPROGRESS for a non-blocking connect
    // still going, which connectPending recognises.
    return ::connect(socket, address, length) == 0 ? 0 : errno;
}

int pendingError(Socket socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the result of a pending connect; when getsockopt itself fails, its errno is
    // returned.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error;
}

bool connected(Socket socket)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // getpeername succeeds only once the socket has a peer.
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void close(Socket socket)
{
    ::close(socket);
}

// The flag is OR-ed into the current ones, so the other status flags stay.
void setNonBlocking(Socket socket)
{
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(Socket socket)
{
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setKeepAlive(Socket socket)
{
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

void setListenerPortUse(Socket socket)
{
    // Linux never lets two sockets listen on one port; this only passes the waiting ones by.
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void stopListener(Socket socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void shutdownSend(Socket socket)
{
    ::shutdown(socket, SHUT_WR);
}

std::int64_t receive(Socket socket, char* data, std::size_t size)
{
    return ::read(socket, data, size);
}

std::int64_t send(Socket socket, const char* data, std::size_t size)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

int poll(pollfd* sockets, std::size_t count, int timeoutMs)
{
    return ::poll(sockets, count, timeoutMs);
}

int lastError()
{
    return errno;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool wouldBlock(int error)
{
    // EINTR is counted too, so an interrupted call is simply tried again later.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool interrupted(int error)
{
    return error == EINTR;
}

bool connectPending(int error)
{
    return error == EINPROGRESS || error == EALREADY;
}

bool connectionAborted(int error)
{
    return error == ECONNABORTED;
}

bool refused(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == EHOSTDOWN;
}

bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool timedOut(int error)
{
    return error == ETIMEDOUT;
}

} // namespace Sockets

WakeUp::~WakeUp()
{
    if (m_read != NoSocket)
        ::close(m_read);
}

bool WakeUp::open()
{
    // One eventfd is both ends.
    m_read = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Both ends are the same descriptor, so the destructor closes m_read alone.
    m_write = m_read;
    return m_read != NoSocket;
}

void WakeUp::signal() const
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_write, &one, sizeof one);
}

void WakeUp::drain() const
{
    uint64_t count;
    // Without EFD_SEMAPHORE one read returns the whole count and resets it to zero, so a single
    // read takes every signal given.
    [[maybe_unused]] const auto read = ::read(m_read, &count, sizeof count);
}
