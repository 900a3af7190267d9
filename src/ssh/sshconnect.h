#pragma once

// The SSH worker's non-blocking TCP connect; internal to the forward.

#include "sshfailure.h"
#include "sshlookup.h"

#include <QString>
#include <vector>

/// A non-blocking TCP connection to the first of the endpoints that accepts it.
class TcpConnect
{
public:
    enum class Outcome { Pending, Connected, Failed };

    TcpConnect() = default;
    TcpConnect(const TcpConnect&) = delete;
    TcpConnect& operator=(const TcpConnect&) = delete;
    ~TcpConnect() { abandon(); }

    Outcome start(std::vector<Endpoint> endpoints);
    /// The socket to poll for writing while the connect is pending; NoSocket otherwise.
    Socket fd() const { return m_connected ? NoSocket : m_fd; }
    /// After poll() reported the socket: the outcome of this address or of the next.
    Outcome advance();
    /// Hands the connected socket over.
    Socket take();
    /// Why the last address failed.
    QString error() const;
    /// The same as a cause.
    SshFailure failure() const;
    void abandon();

private:
    Outcome tryNext();

    std::vector<Endpoint> m_endpoints;
    size_t m_next = 0;
    Socket m_fd = NoSocket;
    int m_error = 0;
    bool m_connected = false;
};
