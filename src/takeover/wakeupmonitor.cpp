#include "wakeupmonitor.h"

#include "school/schoolchannel.h"
#include "shell/shell.h"

#include <cmath>

namespace
{

constexpr int ClosePauseMs = 100;

} // namespace

QString ElapsedText(double seconds)
{
    const qint64 r = qint64(std::nearbyint(seconds));
    return QStringLiteral("%1:%2")
        .arg(r / 60, 2, 10, QLatin1Char('0'))
        .arg(r % 60, 2, 10, QLatin1Char('0'));
}

WakeUpMonitor::WakeUpMonitor(const Shell& shell, SchoolChannel& channel, const quint16& PHPpoort,
                             const QString& altPath, QObject* parent)
    : QObject(parent), m_shell(shell), m_channel(channel), m_PHPpoort(PHPpoort), m_altPath(altPath),
      WakeTimer(shell.clock()), LogTimer(shell.clock()), ProgressTimer(shell.clock()),
      m_closePause(shell.clock())
{
    m_closePause.setSingleShot(true);
    connect(&WakeTimer, &ClockTimer::timeout, this, &WakeUpMonitor::WakeTimer_Timer);
    connect(&LogTimer, &ClockTimer::timeout, this, &WakeUpMonitor::LogTimer_Timer);
    connect(&ProgressTimer, &ClockTimer::timeout, this, &WakeUpMonitor::ProgressTimer_Timer);
    connect(&m_closePause, &ClockTimer::timeout, this, [this] {
        emit finished({m_end, m_clientIP, m_maxWaitTime, m_errorMessage});
    });
}

void WakeUpMonitor::prepare(const QString& mac, const QString& name, bool poweredOff)
{
    m_mac = mac;
    m_name = name;
    m_poweredOff = poweredOff;
    m_clientIP.clear();
    m_errorMessage.clear();
    WakeTickCount = 0;
    m_log.clear();
    emit logChanged(m_log);
    m_status = WakeStatus::Nothing;
    m_running = true;
    m_activated = false;
    m_inActivation = false;
    m_portAfterIP = false;
    m_maxWaitTime = poweredOff ? 600 : 180;
    m_waitStartTick = m_shell.clock().tickCount();
    WakeTimer.setInterval(10000);
    LogTimer.setInterval(1000);
    ProgressTimer.setInterval(500);
    setProgress(0);
    emit markerChanged(HasIP, false);
    emit markerChanged(HasRDP, false);
    emit markerChanged(WakeSignal, false);
}

void WakeUpMonitor::activate()
{
    if (m_activated || !m_running)
        return;
    m_activated = true;
    LogTimer_Timer();
    if (!m_running)
        return;
    m_inActivation = true;
    if (m_poweredOff) {
        emit wakeSignalTextChanged(QStringLiteral("Het opstartsignaal is verzonden..."));
        SendWakeSignal();
    } else {
        emit wakeSignalTextChanged(QStringLiteral("Initialiseren..."));
        emit markerChanged(WakeSignal, true);
        CheckIP();
    }
}

void WakeUpMonitor::activated()
{
    m_inActivation = false;
    if (!m_running)
        return;
    if (m_poweredOff)
        ProgressTimer.start();
    WakeTimer.start();
    LogTimer.start();
}

void WakeUpMonitor::WakeTimer_Timer()
{
    if (m_requesting)
        return; // the running request's step is still busy; never a second request
    ++WakeTickCount;
    m_shell.DebugMessage(QStringLiteral("WakeTimer_called: ") + QString::number(WakeTickCount),
                         false);
    switch (m_status) {
    case WakeStatus::Nothing:
        CheckIP();
        return;
    case WakeStatus::HasIP:
        CheckPort();
        return;
    case WakeStatus::HasPort:
        CloseWakeUp(WakeUpOutcome::End::Finished);
        return;
    }
}

void WakeUpMonitor::tickDone()
{
    if (!m_running)
        return;
    ProgressTimer.start();
    setProgress(0);
    WakeTimer.setInterval(10000);
}

void WakeUpMonitor::LogTimer_Timer()
{
    // Monotonic: the tick counter, not the time of day.
    const qint32 elapsedMs =
        qint32(quint32(m_shell.clock().tickCount()) - quint32(m_waitStartTick));
    const double elapsed = elapsedMs / 1000.0;
    m_elapsed = ElapsedText(elapsed);
    emit elapsedChanged(m_elapsed);
    if (m_running && elapsed > m_maxWaitTime)
        CloseWakeUp(WakeUpOutcome::End::Timeout);
}

void WakeUpMonitor::ProgressTimer_Timer()
{
    if (m_progress < ProgressMaximum)
        setProgress(m_progress + 1);
}

void WakeUpMonitor::setProgress(int value)
{
    m_progress = value;
    emit progressChanged(value);
}

void WakeUpMonitor::query(const QString& script, void (WakeUpMonitor::*done)(const QString&))
{
    m_requesting = true;
    m_channel.QueryServer(ServerScriptUrl(m_PHPpoort, m_altPath, script), this,
                          [this, done](const QString& answer, const WebError&) {
                              m_requesting = false;
                              (this->*done)(answer);
                          });
}

void WakeUpMonitor::SendWakeSignal()
{
    emit busyChanged(WakeSignal, true);
    query(QStringLiteral("wppcwakeup.php?mac=") + QueryValue(m_mac),
          &WakeUpMonitor::wakeSignalAnswered);
}

void WakeUpMonitor::wakeSignalAnswered(const QString& answer)
{
    if (answer == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het opstartsignaal is verzonden..."));
        emit markerChanged(WakeSignal, true);
    } else {
        m_errorMessage = QStringLiteral("Er is een fout opgetreden bij het ontwaken van het "
                                        "werkstation.\r\n\r\nMeld dit aan uw ict-er.");
        CloseWakeUp(WakeUpOutcome::End::Error);
    }
    emit busyChanged(WakeSignal, false);
    activated();
}

void WakeUpMonitor::CheckIP()
{
    emit busyChanged(HasIP, true);
    query(QStringLiteral("wppciptest.php?mac=") + QueryValue(m_mac) + QStringLiteral("&name=") +
              QueryValue(m_name),
          &WakeUpMonitor::ipAnswered);
}

void WakeUpMonitor::ipAnswered(const QString& answer)
{
    if (!answer.isEmpty()) {
        m_shell.DebugMessage(QStringLiteral("Ontvangen IP-adres: ") + answer, true);
        AddLogLine(QStringLiteral("Het werkstation is aangemeld op het netwerk..."));
        emit markerChanged(HasIP, true);
        m_status = WakeStatus::HasIP;
        m_clientIP = answer;
        // The port is asked in the same step; the address row stays busy until it answers.
        if (m_running) {
            m_portAfterIP = true;
            CheckPort();
            return;
        }
    } else {
        AddLogLine(QStringLiteral("Bezig met aanmelden..."));
    }
    emit busyChanged(HasIP, false);
    m_inActivation ? activated() : tickDone();
}

void WakeUpMonitor::CheckPort()
{
    emit busyChanged(HasRDP, true);
    query(QStringLiteral("wppcporttest.php?ip=") + QueryValue(m_clientIP),
          &WakeUpMonitor::portAnswered);
}

void WakeUpMonitor::portAnswered(const QString& answer)
{
    if (answer == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het werkstation is bereikbaar..."));
        emit markerChanged(HasRDP, true);
        m_status = WakeStatus::HasPort;
        WakeTimer.setInterval(1000);
    } else {
        AddLogLine(QStringLiteral("Bezig met controleren..."));
    }
    emit busyChanged(HasRDP, false);
    if (std::exchange(m_portAfterIP, false))
        emit busyChanged(HasIP, false);
    m_inActivation ? activated() : tickDone();
}

void WakeUpMonitor::AddLogLine(const QString& message)
{
    m_log = m_elapsed + QStringLiteral(": ") + message + QStringLiteral("\r\n") + m_log;
    emit logChanged(m_log);
}

void WakeUpMonitor::CloseWakeUp(WakeUpOutcome::End end)
{
    m_end = end;
    m_running = false;
    WakeTimer.stop();
    LogTimer.stop();
    ProgressTimer.stop();
    if (std::exchange(m_requesting, false)) {
        m_channel.abort();
        for (Row row : {WakeSignal, HasIP, HasRDP})
            emit busyChanged(row, false);
    }
    emit closed();
    m_closePause.start(ClosePauseMs);
}

void WakeUpMonitor::cancel()
{
    if (m_running)
        CloseWakeUp(WakeUpOutcome::End::Cancelled);
}
