#pragma once

// The SSH worker's session, from the server's name to a login that worked; internal to the
// forward.

#include "sshconnect.h"
#include "sshfailure.h"
#include "sshlookup.h"

#include <QString>
#include <chrono>
#include <functional>
#include <libssh/libssh.h>
#include <optional>

struct ForwardState;

using SteadyClock = std::chrono::steady_clock;

/// How the texts name the server: its host, and the port when that is not 22.
QString ServerName(const QString& host, quint16 port);
/// The first-contact question about the server's key.
QString HostKeyQuestionText(const QString& server, const QString& fingerprint);
/// The warning about a key other than the known one.
QString HostKeyChangedText(const QString& server, const QString& known, const QString& fingerprint);

/// The SSH session of a forward: name lookup, TCP connect, handshake, host-key check (a first
/// contact asks through the forward's state and waits for the answer) and password login.
/// Worker thread only; no call blocks on the network.
class SshSession
{
public:
    enum class Phase {
        None,
        LookingUp,  // the server's name
        Connecting, // TCP
        Handshake,  // SSH version and key exchange
        AwaitingAnswer,
        Authenticating,
        Ready
    };

    /// beforeClose runs whenever the session fails or is lost, before it is freed, so that
    /// the connections on it can let their channels go; lostWorking tells whether it was a
    /// session that worked.
    SshSession(ForwardState& state, std::function<void(bool lostWorking)> beforeClose);
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
    ~SshSession();

    Phase phase() const { return m_phase; }
    bool ready() const { return m_phase == Phase::Ready; }
    /// No new session is made until the forward starts again: making one failed before a
    /// login worked, or the key or the password was refused.
    bool blocked() const { return m_blocked; }
    ssh_session handle() const { return m_session; }
    /// The server as the texts name it.
    QString server() const;
    QString sshError() const;

    /// Starts making a session (phase None only).
    void start();
    /// Moves the set-up on as far as it goes; setupReady: poll() reported setupPoll().
    void advance(bool setupReady);
    /// The descriptor that the lookup or the TCP connect waits on, with its events.
    pollfd setupPoll() const;
    /// The session's socket with its events; fd NoSocket while there is none.
    pollfd sessionPoll() const;
    /// After poll() found the session's socket readable: takes in what it holds.
    void readIncoming();
    /// Sends a keep-alive after a while without traffic (Ready only).
    void keepAlive();
    /// Drops the session when it is found gone (a read or write on a channel may be what
    /// found it; libssh has closed its socket then, so no poll() would report it).
    void checkAlive();
    /// Data went over a channel.
    void noteTraffic() { m_lastTraffic = SteadyClock::now(); }
    /// Until when poll() may wait for the session: the set-up's deadline or the next
    /// keep-alive; none while it waits for nothing of its own.
    std::optional<SteadyClock::time_point> wakeAt() const;

private:
    void connectTo(std::vector<Endpoint> endpoints);
    void advanceConnect(TcpConnect::Outcome outcome);
    void startHandshake(Socket socket);
    void verifyHostKey();
    void takeAnswer();
    QString storedFingerprint(ssh_keytypes_e type) const;
    void authenticate();
    void setPasswordSpent(bool spent);
    /// Ends the set-up or the session: error is the readable text, sshText libssh's own.
    void drop(SshFailure cause, const QString& error, const QString& sshText = {});
    void close();

    ForwardState& m_state;
    std::function<void(bool)> m_beforeClose;
    NameLookup m_lookup;
    TcpConnect m_connect;
    /// The session's socket; libssh leaves a socket handed in through SSH_OPTIONS_FD open.
    Socket m_socket = NoSocket;
    ssh_session m_session = nullptr;
    ssh_event m_event = nullptr;
    Phase m_phase = Phase::None;
    bool m_blocked = false;
    bool m_loggedIn = false;
    SteadyClock::time_point m_deadline;
    SteadyClock::time_point m_lastTraffic;
};
