/*
 * Watches one client process and turns an early failing end into a message for the user. m_step
 * runs from Idle to Starting in start, to Running on started, and to Ended in finish; an early
 * connection failure passes through Rechecking, where RdpProbe asks the local forward whether the
 * workstation still answers. stop asks the process to end and arms m_stopLimit to kill it. finish
 * stops that timer, emits failed when there is a message, and always emits ended.
 */
#include "clientwatch.h"

#include "platform/clock.h"
#include "takeover/clientexit.h"

ClientWatch::ClientWatch(Clock& clock, ClientRecord record, QString workstation, quint16 port,
                         bool nla, QObject* parent)
    : QObject(parent), m_clock(clock), m_record(std::move(record)),
      m_workstation(std::move(workstation)), m_port(port), m_nla(nla), m_recheck(clock),
      m_stopLimit(clock)
{
    m_stopLimit.setSingleShot(true);
    // Single-shot: it kills the process once StopLimitMs after stop unless finish stops it first.
    connect(&m_stopLimit, &ClockTimer::timeout, &m_process, &WatchedProcess::kill);
    connect(&m_process, &WatchedProcess::started, this, [this] {
        m_step = Step::Running;
        emit started();
    });
    connect(&m_process, &WatchedProcess::failedToStart, this, [this](const QString& why) {
        finish(QStringLiteral("Het programma voor het externe bureaublad (%1) kon niet worden "
                              "gestart:\r\n%2")
                   .arg(m_record.program, why));
    });
    connect(&m_process, &WatchedProcess::ended, this, &ClientWatch::processEnded);
    connect(&m_recheck, &RdpProbe::finished, this, &ClientWatch::rechecked);
}

void ClientWatch::start(const QByteArray& input)
{
    m_step = Step::Starting;
    m_startedAt = m_clock.tickCount();
    m_process.start(m_record.program, m_record.arguments, input);
}

void ClientWatch::stop()
{
    if (!isRunning())
        return;
    m_stopped = true;
    m_process.stop();
    // A client that hangs (FreeRDP 3 whose forward is gone) may not hear the polite ask.
    m_stopLimit.start(StopLimitMs);
}

void ClientWatch::processEnded(int exitCode, bool crashed)
{
    // Outside Starting and Running a process end was already handled, for instance after
    // failedToStart or during a recheck.
    if (!isRunning())
        return;
    m_record.exitCode = crashed ? -1 : exitCode;
    m_record.crashed = crashed;
    m_record.errorLines = m_process.errorLines();
    const ClientEnd end = ClassifyClientExit(exitCode, crashed);
    // The tick counter wraps; the difference does not mind.
    const bool early = qint32(quint32(m_clock.tickCount()) - quint32(m_startedAt)) < StartWindowMs;
    // Ends that were asked for, came late or were normal give no message.
    if (m_stopped || !early || end == ClientEnd::Normal) {
        finish({});
        return;
    }
    if (end == ClientEnd::Connection) {
        // The forward closed on the client: the workstation stopped answering, or it
        // ended a login it refused. Asking it again tells which.
        m_step = Step::Rechecking;
        m_recheck.start(QStringLiteral("127.0.0.1"), m_port, 5000);
        return;
    }
    finish(ClientEndMessage(end, m_workstation, exitCode, LastClientError(m_record.errorLines)));
}

void ClientWatch::rechecked(const RdpServerInfo& info)
{
    // A probe result counts only while a recheck is out.
    if (m_step != Step::Rechecking)
        return;
    ClientEnd end = ClientEnd::Connection;
    if (info.outcome == RdpServerInfo::Outcome::Answered)
        end = m_nla ? ClientEnd::Login : ClientEnd::Other;
    finish(ClientEndMessage(end, m_workstation, m_record.exitCode,
                            LastClientError(m_record.errorLines)));
}

void ClientWatch::finish(const QString& message)
{
    // Stopping the timer keeps a kill from firing at an ended process.
    m_stopLimit.stop();
    m_step = Step::Ended;
    if (!message.isEmpty())
        emit failed(message);
    emit ended();
}
