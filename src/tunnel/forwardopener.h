#pragma once

#include "platform/clock.h"
#include "tunnel/forwardopening.h"
#include "tunnel/tunnels.h"

#include <QObject>
#include <QString>

class PortState;
class SshTunnel;

/// The report's line on whether the forward listens, and on which local port.
QString ListeningStep(const SshTunnel& tunnel);

/// Opens one of the two forwards: up to ten attempts, each a start, a pause and a look at
/// the forward's own listener and the TCP table, until the forward listens on its port. A
/// forward that still listens from before is stopped first and started after a pause of
/// 100 ms. An attempt whose listener cannot take its port (another program took it since
/// the ports were chosen) fails, and the TCP table is read again so that the next attempt
/// takes the next free port; when counting up passes 65535, noFreePort() ends the opening.
class ForwardOpener : public ForwardOpening
{
    Q_OBJECT
public:
    ForwardOpener(Tunnels& tunnels, PortState& ports, Clock& clock, QObject* parent = nullptr);

    /// Pauses of 100 ms.
    void openWeb() override;
    /// Pauses of 150 ms.
    void openDesktop(const QString& ip) override;
    void cancel() override;

private:
    enum class Step { Idle, Restarting, Settling, Retrying };

    void open(Tunnels::Forward forward, const QString& ip, int pauseMs);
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
    Tunnels::Forward m_forward = Tunnels::Forward::Web;
    QString m_ip;
    int m_pauseMs = 0;
    int m_attempt = 0;
};
