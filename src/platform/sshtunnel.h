#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <thread>
#include <vector>

class MessageBoxes;
struct ForwardState;

/// One SSH port forward: a listener on 127.0.0.1 whose accepted connections are carried,
/// each over its own direct-tcpip channel of one SSH session, to a target host and port as
/// seen from the SSH server. The session lives on a worker thread of its own, which never
/// blocks on the network (the server's name is looked up in a child process that can be
/// ended), so it stops as soon as it is told to; the destructor waits for it. Every public
/// operation is meant for the UI thread and returns without waiting on the network.
///
/// The server's host key is checked against the known_hosts file given to the constructor:
/// a first contact asks the user (SHA-256 fingerprint, default answer No), a changed key is
/// refused with a warning. A password goes to the server at most once until AllowNewLogin:
/// once it was refused (or got no answer), later connections and restarts with the same
/// settings are closed without a new login; other settings are a new try.
class SshTunnel : public QObject
{
    Q_OBJECT
public:
    SshTunnel(MessageBoxes& boxes, const QString& knownHostsPath, QObject* parent = nullptr);
    ~SshTunnel() override;

    /// Readable description of the last failure; "" when nothing failed. Never holds the
    /// password.
    QString LastErrorText() const;
    /// Writes the last failure as a small XML file. 1 on success, 0 when it cannot be written.
    int WriteLastErrorFile(const QString& path) const;

    void SetLogin(const QString& login);
    void SetPassword(const QString& password);
    void SetTargetHost(const QString& host);
    void SetServerHost(const QString& host);
    void SetServerPort(qint32 port);
    void SetTargetPort(qint32 port);

    /// Non-zero while the local listener accepts connections.
    qint32 IsListening() const;
    /// Closes the SSH session and every forwarded connection; returns within maxWaitMs.
    /// 1 when everything was closed in time, 0 when the worker was still busy (it then
    /// finishes on its own).
    qint32 CloseAll(qint32 maxWaitMs);
    /// Stops accepting new local connections; forwarded connections go on. 1 on success,
    /// 0 when the forward was not listening.
    qint32 StopListening();
    /// Binds 127.0.0.1:localPort and listens before it returns; the SSH session is made
    /// when the first connection arrives. 1 on success, 0 on failure (see LastErrorText).
    qint32 StartListening(qint32 localPort);
    /// Lets the next StartListening log in once more with settings whose password was
    /// refused. Called once per "Verbinden", so that however often the connect restarts
    /// the forward, each press costs at most one failed login.
    void AllowNewLogin();

private:
    friend struct ForwardState;

    struct Settings {
        QString login;
        QString password;
        QString serverHost;
        qint32 serverPort = 22;
        QString targetHost;
        qint32 targetPort = 0;
        bool sameLogin(const Settings& other) const;
    };

    /// Tells the worker to stop and waits for it at most maxWaitMs.
    void retire(qint32 maxWaitMs);
    void setError(const QString& text);

    MessageBoxes& m_boxes;
    QString m_knownHostsPath;
    Settings m_settings;
    /// Settings whose password went to the server without a login that worked; they do not
    /// log in again until AllowNewLogin.
    std::unique_ptr<Settings> m_refused;
    /// From AllowNewLogin to the next start: a forward retired meanwhile (one that the last
    /// press left running) spends no login of the new press.
    bool m_newLoginAllowed = false;
    std::shared_ptr<ForwardState> m_state;
    std::thread m_worker;
    /// Workers told to stop that had not finished within CloseAll's wait; joined at the end.
    std::vector<std::thread> m_stopping;
    QString m_lastError;
    QString m_lastErrorTime;
};
