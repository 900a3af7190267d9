#pragma once

#include <QString>

class Clock;
class SchoolChannel;
class Shell;
class SshTunnel;
class PortState;

/// The message for a forward that cannot be used.
QString TunnelFailureText();

/// What the user is told about a verdict, and whether the flow goes on after it.
struct VerdictMessage {
    enum class Kind { None, Notice, Problem };
    Kind kind = Kind::None;
    QString text;
    bool goOn = true;
};

/// A verdict is "" (go on), "off…" (switched off), "msg…" (a notice after which the flow
/// goes on) or a problem text.
VerdictMessage MessageForVerdict(const QString& verdict);

/// Decides whether a freshly started forward can be used.
class TunnelCheck
{
public:
    /// errorFile: where the web forward's last failure is written when it does not listen.
    TunnelCheck(Shell& shell, SshTunnel& webTunnel, PortState& ports, SchoolChannel& channel,
                const QString& altPath, const QString& errorFile);

    /// "php" checks the web forward, "rdp" the desktop forward; returns the verdict.
    QString CheckTunnel(const QString& kind);
    QString CheckWebTunnel();
    QString CheckDesktopTunnel();

private:
    Shell& m_shell;
    SshTunnel& m_webTunnel;
    PortState& m_ports;
    SchoolChannel& m_channel;
    const QString& m_altPath;
    QString m_errorFile;
};
