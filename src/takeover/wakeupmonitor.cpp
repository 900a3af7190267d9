#include "wakeupmonitor.h"

#include "platform/clock.h"
#include "school/schoolchannel.h"
#include "shell/shell.h"

#include <QCoreApplication>
#include <cmath>
#include <optional>

QString ElapsedText(double seconds)
{
    const qint64 r = qint64(std::nearbyint(seconds));
    return QStringLiteral("%1:%2")
        .arg(r / 60, 2, 10, QLatin1Char('0'))
        .arg(r % 60, 2, 10, QLatin1Char('0'));
}

WakeUpMonitor::WakeUpMonitor(const Shell& shell, SchoolChannel& channel, const quint16& PHPpoort,
                             const QString& altPath, QObject* parent)
    : QObject(parent), m_shell(shell), m_channel(channel), m_PHPpoort(PHPpoort), m_altPath(altPath)
{
    connect(&WakeTimer, &QTimer::timeout, this, &WakeUpMonitor::WakeTimer_Timer);
    connect(&LogTimer, &QTimer::timeout, this, &WakeUpMonitor::LogTimer_Timer);
    connect(&ProgressTimer, &QTimer::timeout, this, &WakeUpMonitor::ProgressTimer_Timer);
}

void WakeUpMonitor::Prepare()
{
    WakeTickCount = 0;
    m_log.clear();
    emit logChanged(m_log);
    WakeStatus.clear();
    CloseStatus.clear();
    MaxWaitTime = PCPoweredOff ? 600 : 180;
    m_waitStartTick = m_shell.clock().tickCount();
    WakeTimer.setInterval(10000);
    LogTimer.setInterval(1000);
    ProgressTimer.setInterval(500);
    setProgress(0);
    emit markerChanged(HasIP, false);
    emit markerChanged(HasRDP, false);
    emit markerChanged(WakeSignal, false);
}

void WakeUpMonitor::Activate()
{
    LogTimer_Timer();
    if (!running())
        return;
    if (PCPoweredOff) {
        emit wakeSignalTextChanged(QStringLiteral("Het opstartsignaal is verzonden..."));
        SendWakeSignal();
        if (!running())
            return;
        ProgressTimer.start();
    } else {
        emit wakeSignalTextChanged(QStringLiteral("Initialiseren..."));
        emit markerChanged(WakeSignal, true);
        CheckIP();
        if (!running())
            return;
    }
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
    if (WakeStatus.isEmpty()) {
        CheckIP();
    } else if (WakeStatus == QLatin1String("ip")) {
        CheckPort();
    } else if (WakeStatus == QLatin1String("port")) {
        CloseStatus = QStringLiteral("finished");
        CloseWakeUp();
    }
    if (!running())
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
    if (running() && elapsed > MaxWaitTime) {
        CloseStatus = QStringLiteral("timeout");
        CloseWakeUp();
    }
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

std::optional<QString> WakeUpMonitor::query(const QString& script)
{
    m_requesting = true;
    const QString answer = m_channel.QueryServer(ServerScriptUrl(m_PHPpoort, m_altPath, script));
    m_requesting = false;
    if (m_shell.ending())
        return std::nullopt;
    return answer;
}

void WakeUpMonitor::SendWakeSignal()
{
    emit busyChanged(WakeSignal, true);
    const std::optional<QString> answer =
        query(QStringLiteral("wppcwakeup.php?mac=") + QueryValue(clientMAC));
    if (!answer)
        return;
    if (*answer == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het opstartsignaal is verzonden..."));
        emit markerChanged(WakeSignal, true);
    } else {
        ErrorMessage = QStringLiteral("Er is een fout opgetreden bij het ontwaken van het "
                                      "werkstation.\r\n\r\nMeld dit aan uw ict-er.");
        if (running()) {
            CloseStatus = QStringLiteral("error");
            CloseWakeUp();
        }
    }
    emit busyChanged(WakeSignal, false);
}

void WakeUpMonitor::CheckIP()
{
    emit busyChanged(HasIP, true);
    const std::optional<QString> answer =
        query(QStringLiteral("wppciptest.php?mac=") + QueryValue(clientMAC) +
              QStringLiteral("&name=") + QueryValue(clientName));
    if (!answer)
        return;
    if (!answer->isEmpty()) {
        m_shell.DebugMessage(QStringLiteral("Ontvangen IP-adres: ") + *answer, true);
        AddLogLine(QStringLiteral("Het werkstation is aangemeld op het netwerk..."));
        emit markerChanged(HasIP, true);
        WakeStatus = QStringLiteral("ip");
        clientIP = *answer;
        QCoreApplication::processEvents();
        // A monitor that closed meanwhile asks nothing more.
        if (running() && !m_shell.ending())
            CheckPort();
    } else {
        AddLogLine(QStringLiteral("Bezig met aanmelden..."));
    }
    emit busyChanged(HasIP, false);
}

void WakeUpMonitor::CheckPort()
{
    emit busyChanged(HasRDP, true);
    const std::optional<QString> answer =
        query(QStringLiteral("wppcporttest.php?ip=") + QueryValue(clientIP));
    if (!answer)
        return;
    if (*answer == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het werkstation is bereikbaar..."));
        emit markerChanged(HasRDP, true);
        WakeStatus = QStringLiteral("port");
        WakeTimer.setInterval(1000);
    } else {
        AddLogLine(QStringLiteral("Bezig met controleren..."));
    }
    emit busyChanged(HasRDP, false);
}

void WakeUpMonitor::AddLogLine(const QString& message)
{
    m_log = m_elapsed + QStringLiteral(": ") + message + QStringLiteral("\r\n") + m_log;
    emit logChanged(m_log);
}

void WakeUpMonitor::CloseWakeUp()
{
    WakeTimer.stop();
    LogTimer.stop();
    ProgressTimer.stop();
    emit closed();
    (void)m_shell.Pause(100);
}

void WakeUpMonitor::CancelButton_Click()
{
    if (!running())
        return;
    CloseStatus = QStringLiteral("cancelled");
    CloseWakeUp();
}
