#include "sshconnect.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

TcpConnect::Outcome TcpConnect::start(std::vector<Endpoint> endpoints)
{
    abandon();
    m_endpoints = std::move(endpoints);
    m_next = 0;
    m_error = 0;
    return tryNext();
}

TcpConnect::Outcome TcpConnect::advance()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (error == 0 && ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
        m_connected = true;
        return Outcome::Connected;
    }
    if (error == 0 || error == EINPROGRESS || error == EALREADY)
        return Outcome::Pending;
    m_error = error;
    ::close(m_fd);
    m_fd = -1;
    return tryNext();
}

int TcpConnect::take()
{
    m_connected = false;
    return std::exchange(m_fd, -1);
}

QString TcpConnect::error() const
{
    return m_error ? QString::fromLocal8Bit(std::strerror(m_error)) : QStringLiteral("geen adres");
}

SshFailure TcpConnect::failure() const
{
    switch (m_error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
        return SshFailure::NoListener;
    case ETIMEDOUT:
        return SshFailure::NoAnswer;
    default:
        return SshFailure::Other;
    }
}

void TcpConnect::abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}

TcpConnect::Outcome TcpConnect::tryNext()
{
    while (m_next < m_endpoints.size()) {
        const Endpoint& endpoint = m_endpoints[m_next++];
        m_fd = ::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            m_error = errno;
            continue;
        }
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&endpoint.address),
                      endpoint.length) == 0) {
            m_connected = true;
            return Outcome::Connected;
        }
        if (errno == EINPROGRESS)
            return Outcome::Pending;
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
    }
    return Outcome::Failed;
}
