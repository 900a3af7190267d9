#pragma once

#include <QString>
#include <memory>

class MessageBoxes;
class Shell;
class SshTunnel;

/// The values of the current connect, filled by "Verbinden" before a forward starts.
struct ConnectValues {
    QString CurrentServer;
    QString CurrentPassword;
    QString CurrentPort;
    /// The chosen location's file; "" when a server address was typed.
    QString TiniPath;
};

/// The value of the number at the start of text (leading blanks skipped, 0 when there is
/// none), rounded to a whole number.
qint32 WholeNumber(const QString& text);

/// The program's two SSH forwards: WebTunnel to port 80 of the SSH server itself and
/// DesktopTunnel to port 3389 of a workstation. Each is created on its first use.
class Tunnels
{
public:
    Tunnels(Shell& shell, const ConnectValues& current, const QString& knownHostsPath);
    ~Tunnels();

    SshTunnel& WebTunnel();
    SshTunnel& DesktopTunnel();

    void OpenWebTunnel(const QString& port);
    void OpenDesktopTunnel(const QString& port, const QString& ip);
    /// Configures the connection of tunnel and starts it on port; a tunnel that still
    /// listens is left as it is (ForwardOpener stops a listening one first).
    void StartTunnel(SshTunnel& tunnel, const QString& port);
    /// Stops and closes tunnel; one that is not listening is closed all the same.
    void StopTunnel(SshTunnel& tunnel);
    /// A new press of "Verbinden": each forward may log in once more, also with a password
    /// that the server refused before.
    void AllowNewLogin();
    /// The stops at shutdown: WebTunnel first, then DesktopTunnel.
    void StopAll();

private:
    Shell& m_shell;
    const ConnectValues& m_current;
    QString m_knownHostsPath;
    std::unique_ptr<SshTunnel> m_webTunnel;
    std::unique_ptr<SshTunnel> m_desktopTunnel;
};
