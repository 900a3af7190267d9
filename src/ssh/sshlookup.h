#pragma once

// The SSH worker's look-up of the server's name; internal to the forward.

#include "sshsocket.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

/// One address of the SSH server.
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

/// The endpoints of a numeric IPv4 or IPv6 address; none for anything else. Never looks a
/// name up.
std::vector<Endpoint> numericEndpoints(const QByteArray& address, quint16 port);

/// Looks a server name up apart from the worker, in a way that can be left at any moment:
/// getaddrinfo() in the worker itself could keep it for half a minute when a name server does
/// not answer, and nothing can stop it. On Linux a child process does it (getent: the
/// system's own hosts file and name servers, in the order getaddrinfo gives), which can be
/// ended at once; on Windows a thread of its own, which is let go when the look-up is left.
class NameLookup
{
public:
    NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;
    ~NameLookup();

    /// False when the look-up cannot be started; error() tells why.
    bool start(const QByteArray& name);
    /// Why the last start failed.
    QString error() const { return m_error; }
    /// The socket to poll for reading while the look-up runs; NoSocket otherwise.
    Socket fd() const;
    /// Takes what the look-up found so far; true once it is done.
    bool read();
    /// The addresses found, in the order given, each once.
    std::vector<Endpoint> endpoints(quint16 port) const;
    /// Ends the look-up if it still runs.
    void abandon();

private:
    static constexpr qsizetype MaxOutput = 64 * 1024;

    /// The system's side of a running look-up.
    struct Running;
    std::unique_ptr<Running> m_running;
    /// Lines of "address STREAM name", as getent ahosts writes them.
    QByteArray m_output;
    QString m_error;
};
