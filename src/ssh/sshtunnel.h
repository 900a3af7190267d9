#pragma once

#include "sshfailure.h"

#include <QObject>
#include <QString>
#include <memory>
#include <thread>
#include <vector>

struct ForwardState;

/// One SSH port forward: a listener on 127.0.0.1 whose accepted connections are carried,
/// each over its own direct-tcpip channel of one SSH session, to a target host and port as
/// seen from the SSH server. The session lives on a worker thread of its own, which never
/// blocks on the network (the server's name is looked up apart from it, in a way it can
/// leave at once), so it stops as soon as it is told to; the destructor waits for it. Every
/// public operation is meant for the UI thread and returns without waiting on the network.
///
/// The server's host key is checked against the known_hosts file given to the constructor.
/// A first contact emits hostKeyUnknown and waits for answerHostKey (no answer: it waits
/// until stopped); a changed key is refused and reported with hostKeyChanged. A password
/// goes to the server at most once until AllowNewLogin: once it was refused (or got no
/// answer), later connections and restarts with the same settings are closed without a new
/// login; other settings are a new try.
///
/// The forward serves only this program and the programs it started: a connection from a
/// socket of another user or of another program (looked up per accepted connection) is
/// closed at once and reported with connectionRefused.
class SshTunnel : public QObject
{
    Q_OBJECT
public:
    explicit SshTunnel(const QString& knownHostsPath, QObject* parent = nullptr);
    ~SshTunnel() override;

    /// Readable description of the last failure; "" when nothing failed. Never holds the
    /// password.
    QString LastErrorText() const;
    /// Why the last session failed; None until one failed since the forward was started
    /// with a new try (a restart that makes no new login keeps the cause).
    SshFailure LastFailure() const;
    /// libssh's own error text of the last failure, as libssh gave it; "" when the failure
    /// did not come from libssh.
    QString LastSshErrorText() const;
    /// Writes the last failure as a small XML file. False when it cannot be written.
    bool WriteLastErrorFile(const QString& path) const;

    void SetLogin(const QString& login);
    void SetPassword(const QString& password);
    void SetTargetHost(const QString& host);
    void SetServerHost(const QString& host);
    void SetServerPort(quint16 port);
    void SetTargetPort(quint16 port);
    /// The SSH server and its port as last set.
    QString ServerHost() const { return m_settings.serverHost; }
    quint16 ServerPort() const { return m_settings.serverPort; }

    /// True while the local listener accepts connections.
    bool IsListening() const;
    /// The port of this forward's own listener while it accepts connections; 0 otherwise.
    quint16 ListeningPort() const;
    /// Closes the SSH session and every forwarded connection; returns within maxWaitMs.
    /// True when everything was closed in time, false when the worker was still busy (it
    /// then finishes on its own).
    bool CloseAll(int maxWaitMs);
    /// Stops accepting new local connections; forwarded connections go on. False when the
    /// forward was not listening.
    bool StopListening();
    /// Binds 127.0.0.1:localPort and listens before it returns; the SSH session is made
    /// when the first connection arrives. False on failure (see LastErrorText).
    bool StartListening(quint16 localPort);
    /// Lets the next StartListening log in once more with settings whose password was
    /// refused. Called once per "Verbinden", so that however often the connect restarts
    /// the forward, each press costs at most one failed login.
    void AllowNewLogin();

    /// The answer to the last hostKeyUnknown: trust stores the key and logs in, otherwise
    /// the forward makes no session until it is started again. Ignored when no question
    /// is out.
    void answerHostKey(bool trust);

signals:
    /// The server's key is not yet known: question asks the user whether to trust it
    /// (server and SHA-256 fingerprint).
    void hostKeyUnknown(const QString& question);
    /// The server showed another key than the known one; the connection was refused.
    void hostKeyChanged(const QString& warning);
    /// A step of the session for a road's report: the server reached, the key's verdict
    /// with its fingerprint, the login's result, a failure. Never holds the password.
    void sessionStep(const QString& step);
    /// A local connection was closed unserved because it did not come from this program or
    /// one it started; text says whose it was (for the debug messages).
    void connectionRefused(const QString& text);

private:
    friend struct ForwardState;

    struct Settings {
        QString login;
        QString password;
        QString serverHost;
        quint16 serverPort = 22;
        QString targetHost;
        quint16 targetPort = 0;
        bool sameLogin(const Settings& other) const;
    };

    /// Tells the worker to stop and waits for it at most maxWaitMs.
    void retire(int maxWaitMs);
    void setError(const QString& text);
    /// The question of the forward behind state, unless that forward was let go meanwhile.
    void reportUnknownHostKey(const ForwardState& state, const QString& question);

    QString m_knownHostsPath;
    Settings m_settings;
    /// Settings whose password went to the server without a login that worked, with why;
    /// they do not log in again until AllowNewLogin.
    struct Refusal {
        Settings settings;
        SshFailure failure;
        QString sshError;
    };
    std::unique_ptr<Refusal> m_refused;
    /// From AllowNewLogin to the next start: a forward retired meanwhile (one that the last
    /// press left running) spends no login of the new press.
    bool m_newLoginAllowed = false;
    std::shared_ptr<ForwardState> m_state;
    /// The port of the last StartListening that worked.
    quint16 m_listenPort = 0;
    std::thread m_worker;
    /// Workers told to stop that had not finished within CloseAll's wait; joined at the end.
    std::vector<std::thread> m_stopping;
    QString m_lastError;
    QString m_lastErrorTime;
    SshFailure m_lastFailure = SshFailure::None;
    QString m_lastSshError;
};
