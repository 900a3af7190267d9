#pragma once

// The SSH worker's look-up of the server's name; internal to the forward.

#include <QByteArray>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

/// One address of the SSH server.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

/// The endpoints of a numeric IPv4 or IPv6 address; none for anything else. Never looks a
/// name up.
std::vector<Endpoint> numericEndpoints(const QByteArray& address, quint16 port);

/// Looks a server name up in a child process (getent: the system's own hosts file and name
/// servers, in the order getaddrinfo gives). getaddrinfo() in the worker itself could keep
/// it for half a minute when a name server does not answer, and nothing can stop it; the
/// process can be ended at once.
class NameLookup
{
public:
    NameLookup() = default;
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;
    ~NameLookup() { abandon(); }

    /// False when the process cannot be started; errno tells why.
    bool start(const QByteArray& name);
    /// The pipe to poll for reading while the lookup runs; -1 otherwise.
    int fd() const { return m_fd; }
    /// Takes what the process wrote; true once it is done.
    bool read();
    /// The addresses found, in the order given, each once.
    std::vector<Endpoint> endpoints(quint16 port) const;
    /// Ends the process if it still runs, and reaps it.
    void abandon();

private:
    static constexpr qsizetype MaxOutput = 64 * 1024;

    pid_t m_pid = -1;
    int m_fd = -1;
    QByteArray m_output;
};
