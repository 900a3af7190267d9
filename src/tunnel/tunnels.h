#pragma once

#include <QObject>
#include <QString>
#include <memory>

class SshTunnel;

/// The values of the current connect, filled by "Verbinden" before a forward starts.
struct ConnectValues {
    QString CurrentServer;
    QString CurrentPassword;
    quint16 CurrentPort = 0;
    /// The chosen location's file; "" when a server address was typed.
    QString TiniPath;
};

/// The program's two SSH forwards: WebTunnel to port 80 of the SSH server itself and
/// DesktopTunnel to port 3389 of a workstation. Each is created on its first use. Their
/// host-key reports come out here, marked with the forward that made them.
class Tunnels : public QObject
{
    Q_OBJECT
public:
    enum class Forward { Web, Desktop };
    Q_ENUM(Forward)

    Tunnels(const ConnectValues& current, const QString& knownHostsPath, QObject* parent = nullptr);
    ~Tunnels() override;

    SshTunnel& WebTunnel();
    SshTunnel& DesktopTunnel();

    /// True while the web forward's own listener holds port.
    bool HoldsWebPort(quint16 port) const;
    /// Each true when the forward's own listener now holds port (see StartTunnel).
    bool OpenWebTunnel(quint16 port);
    bool OpenDesktopTunnel(quint16 port, const QString& ip);
    /// Configures the connection of tunnel and starts it on port; a tunnel that still
    /// listens is left as it is (ForwardOpener stops a listening one first). True when the
    /// tunnel's own listener was started on port; false when it failed (e.g. another
    /// program holds the port) or the tunnel was already listening.
    bool StartTunnel(SshTunnel& tunnel, quint16 port);
    /// Stops and closes tunnel; one that is not listening is closed all the same.
    void StopTunnel(SshTunnel& tunnel);
    /// A new press of "Verbinden": each forward may log in once more, also with a password
    /// that the server refused before.
    void AllowNewLogin();
    /// The stops at shutdown: WebTunnel first, then DesktopTunnel.
    void StopAll();

    /// The answer to hostKeyUnknown of the forward tunnel (see SshTunnel::answerHostKey).
    void answerHostKey(Tunnels::Forward tunnel, bool trust);

signals:
    /// See SshTunnel::hostKeyUnknown.
    void hostKeyUnknown(Tunnels::Forward tunnel, const QString& question);
    /// See SshTunnel::hostKeyChanged.
    void hostKeyChanged(Tunnels::Forward tunnel, const QString& warning);
    /// See SshTunnel::sessionStep.
    void sessionStep(Tunnels::Forward tunnel, const QString& step);
    /// See SshTunnel::connectionRefused.
    void connectionRefused(Tunnels::Forward tunnel, const QString& text);

private:
    std::unique_ptr<SshTunnel> makeTunnel(Forward forward);

    const ConnectValues& m_current;
    QString m_knownHostsPath;
    std::unique_ptr<SshTunnel> m_webTunnel;
    std::unique_ptr<SshTunnel> m_desktopTunnel;
};
