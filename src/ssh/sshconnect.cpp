/*
 * Connects a TCP socket without blocking, trying the endpoints in order. start resets the attempt
 * and opens the first endpoint that does not fail at once. On Pending the caller waits and calls
 * advance, which checks the socket's pending error and falls through to the next endpoint on a
 * failure. take hands the connected socket over. m_error keeps the error of the last endpoint
 * tried, so with one refused and one timed-out endpoint, failure gives NoAnswer.
 */
#include "sshconnect.h"

#include <utility>

TcpConnect::Outcome TcpConnect::start(std::vector<Endpoint> endpoints)
{
    // A socket left by an earlier start is closed first.
    abandon();
    m_endpoints = std::move(endpoints);
    m_next = 0;
    m_error = 0;
    return tryNext();
}

TcpConnect::Outcome TcpConnect::advance()
{
    const int error = Sockets::pendingError(m_fd);
    if (error == 0 && Sockets::connected(m_fd)) {
        m_connected = true;
        return Outcome::Connected;
    }
    // No error but no connection yet still counts as waiting.
    if (error == 0 || Sockets::connectPending(error))
        return Outcome::Pending;
    m_error = error;
    Sockets::close(m_fd);
    m_fd = NoSocket;
    return tryNext();
}

Socket TcpConnect::take()
{
    m_connected = false;
    return std::exchange(m_fd, NoSocket);
}

QString TcpConnect::error() const
{
    // "geen adres" is returned when no endpoint produced an error, for example an empty list.
    return m_error ? Sockets::errorText(m_error) : QStringLiteral("geen adres");
}

SshFailure TcpConnect::failure() const
{
    if (Sockets::refused(m_error))
        return SshFailure::NoListener;
    if (Sockets::timedOut(m_error))
        return SshFailure::NoAnswer;
    return SshFailure::Other;
}

void TcpConnect::abandon()
{
    if (m_fd != NoSocket)
        Sockets::close(m_fd);
    m_fd = NoSocket;
    m_connected = false;
}

TcpConnect::Outcome TcpConnect::tryNext()
{
    while (m_next < m_endpoints.size()) {
        const Endpoint& endpoint = m_endpoints[m_next++];
        m_fd = Sockets::openTcp(endpoint.address.ss_family);
        // When a socket cannot be opened, the system error is kept and the next endpoint is tried.
        if (m_fd == NoSocket) {
            m_error = Sockets::lastError();
            continue;
        }
        const int error = Sockets::connect(
            m_fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length);
        if (error == 0) {
            m_connected = true;
            return Outcome::Connected;
        }
        if (Sockets::connectPending(error))
            return Outcome::Pending;
        m_error = error;
        Sockets::close(m_fd);
        m_fd = NoSocket;
    }
    return Outcome::Failed;
}
