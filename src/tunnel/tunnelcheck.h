#pragma once

#include <QString>

class Clock;
class SchoolChannel;
class Shell;
class SshTunnel;
class frmSockets;

/// The message for a forward that cannot be used.
QString TunnelFailureText();

/// Decides whether a freshly started forward can be used and tells the user when not.
/// A verdict is "" (go on), "off…" (switched off), "msg…" (a notice) or a problem text.
class TunnelCheck
{
public:
    /// errorFile: where the web forward's last failure is written when it does not listen.
    TunnelCheck(Shell& shell, SshTunnel& webTunnel, frmSockets& sockets, SchoolChannel& channel,
                const QString& altPath, const QString& errorFile);

    /// "php" checks the web forward, "rdp" the desktop forward; shows the verdict's message
    /// and returns the verdict, a notice returned as "".
    QString CheckTunnel(const QString& kind);
    QString CheckWebTunnel();
    QString CheckDesktopTunnel();

private:
    Shell& m_shell;
    SshTunnel& m_webTunnel;
    frmSockets& m_sockets;
    SchoolChannel& m_channel;
    const QString& m_altPath;
    QString m_errorFile;
};
