#pragma once

#include "net/webrequest.h"
#include "platform/clock.h"
#include "ssh/sshfailure.h"
#include "tunnel/desktopforwardcheck.h"
#include "tunnel/webforwardcheck.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class SchoolChannel;
class Shell;
class SshTunnel;
class PortState;

/// The message for a forward that cannot be used.
QString TunnelFailureText();
/// The one line that names why the forward's SSH session with server at port failed; "" for
/// a cause without a line of its own.
QString SshFailureLine(SshFailure cause, const QString& server, quint16 port);
/// The notice after the user did not trust the server's key.
QString KeyNotTrustedText();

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
class TunnelCheck : public QObject, public WebForwardCheck, public DesktopForwardCheck
{
    Q_OBJECT
public:
    /// errorFile: where the web forward's last failure is written when it does not listen.
    TunnelCheck(Shell& shell, SshTunnel& webTunnel, PortState& ports, SchoolChannel& channel,
                const QString& altPath, const QString& errorFile);

    /// The web forward: asks the server's test script through it. done gets the verdict,
    /// later, unless the check is cancelled first. A running check is cancelled first.
    void CheckWebTunnel(Verdict done) override;
    /// The desktop forward: its verdict at once.
    QString CheckDesktopTunnel() override;
    /// Ends a running web check; its done is not called.
    void cancel() override;
    /// Why the web forward's SSH session failed during the last web check; None when it did
    /// not fail or the check did not come that far.
    SshFailure webFailure() const override { return m_webFailure; }

private:
    enum class Step { Idle, Requesting, AwaitingDisconnect };

    void answered(const QString& answer, const WebError& error);
    void judge();
    void finish(const QString& verdict);
    /// The verdict when the request through the forward got nothing back.
    QString noContactVerdict();

    Step m_step = Step::Idle;
    /// The context of the running check's answers and queued verdict; cancel() deletes it.
    std::unique_ptr<QObject> m_attempt;
    Verdict m_done;
    QDateTime m_started;
    double m_requestTime = 0;
    QString m_answer;
    bool m_timedOut = false;
    SshFailure m_webFailure = SshFailure::None;
    ClockTimer m_disconnectLimit;
    Shell& m_shell;
    SshTunnel& m_webTunnel;
    PortState& m_ports;
    SchoolChannel& m_channel;
    const QString& m_altPath;
    QString m_errorFile;
};
