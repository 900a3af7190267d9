#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/// The password of rdpuser inside the test's namespace.
inline const QString TestPassword = QStringLiteral("Werkplek-Test-7319");

/// When run as root, starts this test program again inside a private network and mount
/// namespace (tests/ssh/netns.sh) and returns its exit code; otherwise returns -1 and
/// the tests run here, skipping those that need the namespace.
int runInNetworkNamespace(int argc, char** argv);
/// True inside the namespace that runInNetworkNamespace made.
bool inNetworkNamespace();

/// A free TCP port on 127.0.0.1 at this moment.
quint16 freePort();
/// True when the TCP table shows 127.0.0.1:port listening.
bool listensInTcpTable(quint16 port);
/// A blocking socket connected to address:port (time-outs of 60 s), or -1.
int connectTo(const char* address, quint16 port);
/// True when a TCP connection to address:port is accepted.
bool canConnect(const char* address, quint16 port);
/// Connects to 127.0.0.1:port, sends a line and reads to the end: true when the connection
/// was accepted but ended without a single byte coming back.
bool closedWithoutAnswer(quint16 port);
/// Sends text to 127.0.0.1:port from a socket that the user owns, half-closes and reads
/// to the end while the event loop runs. The answer; "" when the connection ended without
/// one, "<no connection>" when none was made. The socket is made under the user's
/// file-system id (which needs root), so the kernel counts it as that user's.
QByteArray answerAs(quint32 user, quint16 port, const QByteArray& text);

/// OpenSSH's sshd on 127.0.0.1 with its own host key and configuration, password login
/// for rdpuser, forwarding allowed. Its log counts the logins.
class OpenSshServer
{
public:
    ~OpenSshServer();
    /// Starts sshd; "" on success, otherwise why not.
    QString start();
    void stop();
    /// Restarts with a fresh host key.
    QString restartWithNewKey();

    quint16 port() const { return m_port; }
    /// "SHA256:..." of the current host key.
    QString fingerprint() const;
    /// A known_hosts line for this server with another key than its own.
    QString otherKnownHostsLine() const;
    /// "SHA256:..." of the key in otherKnownHostsLine().
    QString otherFingerprint() const;
    int countInLog(const QString& text) const;

private:
    QString makeKey(const QString& name) const;
    QString fingerprintOf(const QString& key) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_key;
};

/// The test school's own SSH server (school-sshd) on 127.0.0.1 with a state folder: the
/// password file, its host keys, the login counter and the switches.
class SchoolSshServer
{
public:
    ~SchoolSshServer();
    /// Starts the server with "localhost" port 80 led to webPort, on port (0: a free one);
    /// "" on success.
    QString start(const QString& program, const QString& password, quint16 webPort,
                  quint16 port = 0);
    void stop();
    /// Ends the server at once (SIGKILL), as a crash would.
    void kill();
    /// Stops the server process (SIGSTOP), so it reads nothing, or lets it go on (SIGCONT).
    void suspend(bool stopped);
    quint16 port() const { return m_port; }
    /// Makes address a known workstation, reachable on its port 3389.
    void registerWorkstation(const QString& address);
    void setSwitch(const QString& name, bool on);
    /// Password attempts the server has seen.
    int logins() const;
    /// "SHA256:..." of the server's usual host key.
    QString fingerprint() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

/// A TCP server on address:port for the forwarded connections. Echo sends everything back
/// and passes the end of the stream on; Digest reads to the end and answers with the
/// SHA-256 of what it got.
class TcpTarget
{
public:
    enum class Mode { Echo, Digest };
    TcpTarget(Mode mode, const char* address, quint16 port = 0);
    ~TcpTarget();
    quint16 port() const { return m_port; }

private:
    void serve(int fd);

    Mode m_mode;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

/// One client run over a forward: sends size pseudo-random bytes (from seed) while reading
/// the answer, then half-closes. Runs on its own thread; ok tells whether the answer was
/// the echo of the data (Echo) or its digest (Digest).
class TransferClient
{
public:
    TransferClient(quint16 port, qint64 size, quint32 seed, TcpTarget::Mode mode);
    ~TransferClient();
    bool finished() const { return m_finished; }
    /// The connection has ended (the answer is still being checked until finished).
    bool ended() const { return m_ended; }
    bool ok() const { return m_ok; }
    QString failure() const;
    /// Bytes received before the connection ended.
    qint64 received() const { return m_received; }

private:
    void run(quint16 port, qint64 size, quint32 seed, TcpTarget::Mode mode);

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_ok{false};
    std::atomic<qint64> m_received{0};
    mutable std::mutex m_mutex;
    QString m_failure;
    std::thread m_thread;
};

/// Deterministic test data.
QByteArray testData(qint64 size, quint32 seed);

/// Runs connections TransferClients at once through the forward on port (sizes growing from
/// size, seeds from seed) while the event loop runs, so that questions of the forward reach
/// the test. True when every client got the right answer within waitMs.
bool transfer(quint16 port, int connections, qint64 size, quint32 seed, TcpTarget::Mode mode,
              int waitMs = 240000);

/// closedWithoutAnswer on a thread while the event loop runs.
bool closedWithoutAnswerPumping(quint16 port);
