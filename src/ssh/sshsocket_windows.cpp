#include "sshsocket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>
#include <windows.h>

namespace Sockets
{

bool ready()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

Socket openTcp(int family)
{
    // Not inherited: the programs this one starts must not hold its connections open.
    const Socket socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket != NoSocket)
        setNonBlocking(socket);
    return socket;
}

Socket accept(Socket listener, sockaddr_in& peer)
{
    int length = sizeof peer;
    const Socket socket = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (socket != NoSocket) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
        setNonBlocking(socket);
    }
    return socket;
}

int connect(Socket socket, const sockaddr* address, socklen_t length)
{
    return ::connect(socket, address, length) == 0 ? 0 : ::WSAGetLastError();
}

int pendingError(Socket socket)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = ::WSAGetLastError();
    return error;
}

bool connected(Socket socket)
{
    sockaddr_storage peer{};
    int length = sizeof peer;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void close(Socket socket)
{
    ::closesocket(socket);
}

void setNonBlocking(Socket socket)
{
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

void setNoDelay(Socket socket)
{
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void setKeepAlive(Socket socket)
{
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
}

void setListenerPortUse(Socket socket)
{
    // Windows binds over connections that wait out their end by itself; SO_REUSEADDR would let
    // another program take a port that is listened on, so it is closed to everyone else.
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

void stopListener(Socket)
{
    // A Windows listener takes connections until it is closed; the worker closes it once woken.
}

void shutdownSend(Socket socket)
{
    ::shutdown(socket, SD_SEND);
}

std::int64_t receive(Socket socket, char* data, std::size_t size)
{
    return ::recv(socket, data, int(std::min<std::size_t>(size, INT_MAX)), 0);
}

std::int64_t send(Socket socket, const char* data, std::size_t size)
{
    return ::send(socket, data, int(std::min<std::size_t>(size, INT_MAX)), 0);
}

int poll(pollfd* sockets, std::size_t count, int timeoutMs)
{
    // WSAPoll keeps reporting a connection whose peer has ended its sending side, even where
    // only writing was asked for, as POSIX poll does not: such a report is passed by and the
    // socket left out until the wait ends, so that a half-closed connection does not keep
    // the worker turning.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::vector<Socket> leftOut;
    int result;
    for (;;) {
        result = ::WSAPoll(sockets, ULONG(count), timeoutMs);
        if (result <= 0)
            break;
        result = 0;
        for (std::size_t i = 0; i < count; ++i) {
            pollfd& entry = sockets[i];
            if (entry.revents == POLLHUP && !(entry.events & POLLIN)) {
                leftOut.resize(count, NoSocket);
                leftOut[i] = entry.fd;
                entry.fd = NoSocket;
                entry.revents = 0;
            } else if (entry.revents) {
                ++result;
            }
        }
        if (result || timeoutMs == 0)
            break;
        if (timeoutMs > 0)
            timeoutMs = int(std::max<std::int64_t>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
    }
    const int error = result < 0 ? ::WSAGetLastError() : 0;
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        if (leftOut[i] != NoSocket)
            sockets[i].fd = leftOut[i];
    }
    if (result < 0)
        ::WSASetLastError(error);
    return result;
}

int lastError()
{
    return ::WSAGetLastError();
}

QString errorText(int error)
{
    // Language 0: the user's own, as Windows has the texts.
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message;
    if (length && text)
        message = QString::fromWCharArray(text, int(length)).trimmed();
    if (text)
        ::LocalFree(text);
    if (!message.isEmpty())
        return message;
    // Where the system has no text (Wine has none for Winsock), the forward's own errors.
    switch (error) {
    case WSAEACCES:
        return QStringLiteral("toegang geweigerd (Windows-fout %1)").arg(error);
    case WSAEADDRINUSE:
        return QStringLiteral("het adres is al in gebruik (Windows-fout %1)").arg(error);
    case WSAEADDRNOTAVAIL:
        return QStringLiteral("het adres is niet beschikbaar (Windows-fout %1)").arg(error);
    case WSAECONNREFUSED:
        return QStringLiteral("de verbinding is geweigerd (Windows-fout %1)").arg(error);
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return QStringLiteral("de verbinding is verbroken (Windows-fout %1)").arg(error);
    case WSAETIMEDOUT:
        return QStringLiteral("de verbinding kreeg geen antwoord (Windows-fout %1)").arg(error);
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return QStringLiteral("het adres is onbereikbaar (Windows-fout %1)").arg(error);
    default:
        return QStringLiteral("Windows-fout %1").arg(error);
    }
}

bool wouldBlock(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

bool interrupted(int error)
{
    return error == WSAEINTR;
}

bool connectPending(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY;
}

bool connectionAborted(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED;
}

bool refused(int error)
{
    return error == WSAECONNREFUSED || error == WSAEHOSTUNREACH || error == WSAENETUNREACH ||
           error == WSAEHOSTDOWN;
}

bool outOfResources(int error)
{
    return error == WSAEMFILE || error == WSAENOBUFS;
}

bool timedOut(int error)
{
    return error == WSAETIMEDOUT;
}

} // namespace Sockets

namespace
{

sockaddr_in loopbackAddress(u_short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

} // namespace

WakeUp::~WakeUp()
{
    if (m_read != NoSocket)
        ::closesocket(m_read);
    if (m_write != NoSocket)
        ::closesocket(m_write);
}

bool WakeUp::open()
{
    // Windows has no socket pair: a loopback connection to a listener of our own, which takes
    // only the socket we connected (anyone may connect to a loopback port meanwhile).
    if (!Sockets::ready())
        return false;
    const Socket listener = Sockets::openTcp(AF_INET);
    if (listener == NoSocket)
        return false;
    Sockets::setListenerPortUse(listener);
    const auto fail = [&] {
        const int error = ::WSAGetLastError();
        ::closesocket(listener);
        if (m_write != NoSocket)
            ::closesocket(m_write);
        m_write = NoSocket;
        ::WSASetLastError(error);
        return false;
    };
    sockaddr_in address = loopbackAddress(0);
    int length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail();
    m_write = Sockets::openTcp(AF_INET);
    if (m_write == NoSocket)
        return fail();
    const int started =
        Sockets::connect(m_write, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (started != 0 && !Sockets::connectPending(started)) {
        ::WSASetLastError(started);
        return fail();
    }
    sockaddr_in own{};
    length = sizeof own;
    if (::getsockname(m_write, reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return fail();
    // A loopback connect is taken into the backlog at once; others that came first are
    // closed, and a second's wait is the bound.
    for (int turn = 0; turn < 100; ++turn) {
        pollfd waiting{listener, POLLIN, 0};
        if (::WSAPoll(&waiting, 1, 10) < 0)
            return fail();
        if (!waiting.revents)
            continue;
        sockaddr_in peer{};
        const Socket accepted = Sockets::accept(listener, peer);
        if (accepted == NoSocket) {
            if (Sockets::wouldBlock(::WSAGetLastError()) ||
                Sockets::connectionAborted(::WSAGetLastError()))
                continue;
            return fail();
        }
        if (!sameAddress(peer, own)) {
            ::closesocket(accepted);
            continue;
        }
        ::closesocket(listener);
        m_read = accepted;
        Sockets::setNoDelay(m_write);
        return true;
    }
    ::WSASetLastError(WSAETIMEDOUT);
    return fail();
}

void WakeUp::signal() const
{
    // A full buffer is a signal already given.
    const char one = 1;
    ::send(m_write, &one, 1, 0);
}

void WakeUp::drain() const
{
    char buffer[256];
    while (::recv(m_read, buffer, sizeof buffer, 0) > 0) {
    }
}
