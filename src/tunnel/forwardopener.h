#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QString>

class PortState;
class SshTunnel;
class Tunnels;

/// The report's line on whether the forward listens, and on which local port.
QString ListeningStep(const SshTunnel& tunnel);

/// Opens one of the two forwards: up to ten attempts, each a start, a pause and a look at
/// the forward's own listener and the TCP table, until the forward listens on its port. A
/// forward that still listens from before is stopped first and started after a pause of
/// 100 ms. An attempt whose listener cannot take its port (another program took it since
/// the ports were chosen) fails, and the TCP table is read again so that the next attempt
/// takes the next free port; when counting up passes 65535, noFreePort() ends the opening.
class ForwardOpener : public QObject
{
    Q_OBJECT
public:
    enum class Forward { Web, Desktop };

    ForwardOpener(Tunnels& tunnels, PortState& ports, Clock& clock, QObject* parent = nullptr);

    /// Opens the web forward on PHPpoort, with pauses of 100 ms.
    void openWeb();
    /// Opens the desktop forward on PCpoort to ip, with pauses of 150 ms.
    void openDesktop(const QString& ip);
    /// Stops the attempts; finished() does not follow.
    void cancel();

signals:
    /// The attempts are over, whether the forward listens or not.
    void finished();
    /// No free port is left up to 65535 for the next attempt; the caller shows
    /// NoFreePortMessage(). finished() does not follow.
    void noFreePort();

private:
    enum class Step { Idle, Restarting, Settling, Retrying };

    void open(Forward forward, const QString& ip, int pauseMs);
    void attempt();
    void start();
    /// Starts the forward on its port; true when its own listener holds it.
    bool listen();
    /// Moves the forward's port to the next free one of a fresh TCP table, past the other
    /// forward's port; false when none is left.
    bool moveToFreePort();
    /// Stops the forward; the next attempt follows after a pause.
    void retry();
    void next();
    SshTunnel& tunnel() const;
    quint16& port() const;

    Tunnels& m_tunnels;
    PortState& m_ports;
    ClockTimer m_pause;
    Step m_step = Step::Idle;
    Forward m_forward = Forward::Web;
    QString m_ip;
    int m_pauseMs = 0;
    int m_attempt = 0;
};
