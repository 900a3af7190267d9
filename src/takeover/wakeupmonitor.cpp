/*
 * Waits for a workstation to come up by polling school scripts through SchoolRequests: an optional
 * wake signal, then the workstation's address, then port 3389 of that address. prepare() resets
 * all state and must come before activate(), which sends the first request at once; requestDone()
 * starts the timers after the first answer and restarts the progress after later ones. WakeTimer
 * sends a new request only from a waiting step, so one request at most is out at a time; LogTimer
 * updates the elapsed time each second and ends the wait when the time is up. CloseWakeUp() stops
 * the timers and emits finished() with the outcome after a short pause that belongs to m_wait.
 */
#include "wakeupmonitor.h"

#include "school/schoolchannel.h"
#include "shell/shell.h"

#include <cmath>
#include <utility>

namespace
{

// The delay between closed() and finished() in CloseWakeUp().
constexpr int ClosePauseMs = 100;
/// The WakeTimer's interval between two steps of the wait.
constexpr int StepMs = 10000;
const QString PortScript = QStringLiteral("wppcporttest.php");
const QString AddressScript = QStringLiteral("wppciptest.php");
const QString WakeScript = QStringLiteral("wppcwakeup.php");

using Step = WakeUpMonitor::Step;

/// The steps of the activation, before the timers run.
bool activating(Step step)
{
    // These are the steps of the request that activate() sends; requestDone() uses them to start
    // the timers only once per wait.
    return step == Step::SendingWakeSignal || step == Step::CheckingIP ||
           step == Step::CheckingPort;
}

/// A school's answer as a cause line quotes it.
QString quoted(const QString& answer)
{
    // An empty answer is shown as "leeg"; any other answer as its first line in quotes.
    return answer.isEmpty() ? QStringLiteral("leeg")
                            : QLatin1Char('"') + FirstLine(answer) + QLatin1Char('"');
}

/// A phrase of the log as a sentence of its own.
QString sentence(const QString& phrase)
{
    // The first letter is upper-cased and a full stop is added: "het script x gaf geen antwoord"
    // becomes "Het script x gaf geen antwoord.".
    return phrase.left(1).toUpper() + phrase.mid(1) + QLatin1Char('.');
}

} // namespace

QString ElapsedText(double seconds)
{
    // The value is rounded to whole seconds, then shown as minutes:seconds with two digits each:
    // 125.4 gives "02:05", and 3600 gives "60:00".
    const qint64 r = qint64(std::nearbyint(seconds));
    return QStringLiteral("%1:%2")
        .arg(r / 60, 2, 10, QLatin1Char('0'))
        .arg(r % 60, 2, 10, QLatin1Char('0'));
}

WakeUpMonitor::WakeUpMonitor(const Shell& shell, SchoolRequests& requests, const quint16& PHPpoort,
                             const QString& altPath, QObject* parent)
    : QObject(parent), m_shell(shell), m_requests(requests), m_PHPpoort(PHPpoort),
      m_altPath(altPath), WakeTimer(shell.clock()), LogTimer(shell.clock()),
      ProgressTimer(shell.clock())
{
    connect(&WakeTimer, &ClockTimer::timeout, this, &WakeUpMonitor::WakeTimer_Timer);
    connect(&LogTimer, &ClockTimer::timeout, this, &WakeUpMonitor::LogTimer_Timer);
    connect(&ProgressTimer, &ClockTimer::timeout, this, &WakeUpMonitor::ProgressTimer_Timer);
}

void WakeUpMonitor::setStep(Step step)
{
    m_step = step;
    emit stepChanged(step);
}

bool WakeUpMonitor::requesting() const
{
    // Every other step, such as WaitingForIP, IPKnown, PortAnswers or Closed, has no request out.
    switch (m_step) {
    case Step::SendingWakeSignal:
    case Step::CheckingIP:
    case Step::CheckingPort:
    case Step::RequestingIP:
    case Step::RequestingPortAfterIP:
    case Step::RequestingPort:
        return true;
    default:
        return false;
    }
}

void WakeUpMonitor::prepare(const QString& mac, const QString& name, bool poweredOff)
{
    // The previous wait ends here for good: its request and its close pause go with it.
    if (requesting())
        m_requests.abort();
    // m_wait is the context of every query and the parent of the close pause, so deleting it drops
    // both the previous answers and the previous finished().
    delete m_wait;
    m_wait = new QObject(this);

    m_mac = mac;
    m_name = name;
    m_poweredOff = poweredOff;
    m_clientIP.clear();
    m_errorMessage.clear();
    m_cause.clear();
    m_asking.clear();
    m_failure.clear();
    m_noAddress = 0;
    m_portClosed = 0;
    m_portAnswer.clear();
    m_portAnswersDiffer = false;
    WakeTickCount = 0;
    m_log.clear();
    emit logChanged(m_log);
    setStep(Step::Prepared);
    // In seconds; LogTimer_Timer() compares the elapsed time against this value.
    m_maxWaitTime = poweredOff ? 600 : 180;
    // The wait is timed from prepare(), not from activate().
    m_waitStartTick = m_shell.clock().tickCount();
    // The intervals are set here, but the timers start only in requestDone().
    WakeTimer.setInterval(StepMs);
    LogTimer.setInterval(1000);
    ProgressTimer.setInterval(500);
    setProgress(0);
    emit markerChanged(HasIP, false);
    emit markerChanged(HasRDP, false);
    emit markerChanged(WakeSignal, false);
}

void WakeUpMonitor::activate()
{
    if (m_step != Step::Prepared)
        return;
    // One tick runs at once to show the elapsed time; the step is checked again because that tick
    // can close the wait.
    LogTimer_Timer();
    if (m_step != Step::Prepared)
        return;
    // Only a workstation that is off gets the wake signal; otherwise its marker is set at once and
    // the address is asked.
    if (m_poweredOff) {
        emit wakeSignalTextChanged(QStringLiteral("Het opstartsignaal is verzonden..."));
        setStep(Step::SendingWakeSignal);
        SendWakeSignal();
    } else {
        emit wakeSignalTextChanged(QStringLiteral("Initialiseren..."));
        emit markerChanged(WakeSignal, true);
        setStep(Step::CheckingIP);
        CheckIP();
    }
}

void WakeUpMonitor::requestDone(Step next)
{
    // This is read before setStep() replaces the step.
    const bool first = activating(m_step);
    setStep(next);
    // After the first answer all timers start, the progress only for a workstation that was off;
    // after later answers the progress starts again from 0 and WakeTimer goes back to StepMs.
    if (first) {
        if (m_poweredOff)
            ProgressTimer.start();
        WakeTimer.start();
        LogTimer.start();
    } else {
        ProgressTimer.start();
        setProgress(0);
        WakeTimer.setInterval(StepMs);
    }
}

void WakeUpMonitor::WakeTimer_Timer()
{
    const Step step = m_step;
    // During a request the tick is skipped: never a second request.
    if (step != Step::WaitingForIP && step != Step::IPKnown && step != Step::PortAnswers)
        return;
    // Only ticks that act are counted.
    ++WakeTickCount;
    m_shell.DebugMessage(QStringLiteral("WakeTimer_called: ") + QString::number(WakeTickCount),
                         false);
    if (step == Step::WaitingForIP) {
        setStep(Step::RequestingIP);
        CheckIP();
    } else if (step == Step::IPKnown) {
        setStep(Step::RequestingPort);
        CheckPort();
    } else {
        // A tick in PortAnswers, after the port answered "ok", ends the wait as Finished with the
        // known address.
        CloseWakeUp(WakeUpOutcome::End::Finished);
    }
}

void WakeUpMonitor::LogTimer_Timer()
{
    // Monotonic: the tick counter, not the time of day.
    const qint32 elapsedMs =
        qint32(quint32(m_shell.clock().tickCount()) - quint32(m_waitStartTick));
    const double elapsed = elapsedMs / 1000.0;
    m_elapsed = ElapsedText(elapsed);
    emit elapsedChanged(m_elapsed);
    // The cause is taken before CloseWakeUp() sets Closed, because timeoutCause() reads the
    // current step.
    if (running() && elapsed > m_maxWaitTime) {
        m_cause = timeoutCause();
        dropRequest();
        CloseWakeUp(WakeUpOutcome::End::Timeout);
    }
}

void WakeUpMonitor::ProgressTimer_Timer()
{
    // The progress stops rising at ProgressMaximum.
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
    // The name without its query string is what the cause lines and m_asking show.
    const QString name = script.section(QLatin1Char('?'), 0, 0);
    m_asking = name;
    // timeoutCause() uses this time to tell a stuck request from one that was just sent.
    m_askedAt = m_shell.clock().tickCount();
    m_requests.QueryServer(
        ServerScriptUrl(m_PHPpoort, m_altPath, script), m_wait,
        [this, done, name](const QString& answer, const WebError& error) {
            m_asking.clear();
            m_failure.clear();
            // A failed request leaves its reason in m_failure, yet the answer still reaches done,
            // which checks the step itself; the trailing full stop is chopped because sentence()
            // adds one.
            if (error.number != WebError::None) {
                QString why = FirstLine(error.description);
                if (why.endsWith(QLatin1Char('.')))
                    why.chop(1);
                m_failure = QStringLiteral("het script %1 gaf geen antwoord: %2").arg(name, why);
            }
            (this->*done)(answer);
        });
}

QString WakeUpMonitor::timeoutCause() const
{
    // When the port has already answered "ok", the timeout has no cause line.
    if (m_step == Step::PortAnswers)
        return {};
    // A request that has run for a whole step is the cause; one just sent is not.
    const qint32 asking = qint32(quint32(m_shell.clock().tickCount()) - quint32(m_askedAt));
    // With StepMs at 10000, a request that has been out for 4 s is not named as the cause.
    if (!m_asking.isEmpty() && asking >= StepMs)
        return QStringLiteral("Het script %1 gaf geen antwoord voordat de wachttijd om was.")
            .arg(m_asking);
    if (!m_failure.isEmpty())
        return sentence(m_failure);
    // The causes are tried in order: a request failure, an address never reported, then port 3389
    // answers that were not "ok".
    if (m_clientIP.isEmpty() && m_noAddress == 0)
        return QStringLiteral("%1 heeft geen adres gemeld.").arg(m_name);
    if (m_clientIP.isEmpty()) {
        return QStringLiteral("%1 heeft geen adres gemeld: het script %2 antwoordde %3 keer "
                              "zonder adres.")
            .arg(m_name, AddressScript, QString::number(m_noAddress));
    }
    if (m_portClosed == 0)
        return {};
    const QString answers =
        m_portAnswersDiffer ? QStringLiteral("niet \"ok\", het laatst %1").arg(quoted(m_portAnswer))
                            : quoted(m_portAnswer);
    return QStringLiteral("Poort 3389 van %1 (%2) bleef dicht: het script %3 antwoordde %4 keer "
                          "%5.")
        .arg(m_name, m_clientIP, PortScript, QString::number(m_portClosed), answers);
}

void WakeUpMonitor::SendWakeSignal()
{
    emit busyChanged(WakeSignal, true);
    query(WakeScript + QStringLiteral("?mac=") + QueryValue(m_mac),
          &WakeUpMonitor::wakeSignalAnswered);
}

void WakeUpMonitor::wakeSignalAnswered(const QString& answer)
{
    // An answer that comes after the wait closed or moved on is ignored.
    if (m_step != Step::SendingWakeSignal)
        return;
    if (answer == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het opstartsignaal is verzonden..."));
        emit markerChanged(WakeSignal, true);
    } else {
        m_errorMessage = QStringLiteral("Er is een fout opgetreden bij het ontwaken van het "
                                        "werkstation.\r\n\r\nMeld dit aan uw ict-er.");
        // A failed request is preferred as the cause over the answer it returned.
        m_cause = !m_failure.isEmpty()
                      ? sentence(m_failure)
                      : QStringLiteral("Het script %1 antwoordde %2 in plaats van \"ok\".")
                            .arg(WakeScript, quoted(answer));
        CloseWakeUp(WakeUpOutcome::End::Error);
    }
    emit busyChanged(WakeSignal, false);
    // After an error the step is Closed, so no timers start.
    if (m_step != Step::Closed)
        requestDone(Step::WaitingForIP);
}

void WakeUpMonitor::CheckIP()
{
    emit busyChanged(HasIP, true);
    query(AddressScript + QStringLiteral("?mac=") + QueryValue(m_mac) + QStringLiteral("&name=") +
              QueryValue(m_name),
          &WakeUpMonitor::ipAnswered);
}

void WakeUpMonitor::ipAnswered(const QString& answer)
{
    if (m_step != Step::CheckingIP && m_step != Step::RequestingIP)
        return;
    // An empty answer means no address yet: it is counted, and the next WakeTimer tick asks again
    // from WaitingForIP.
    if (answer.isEmpty()) {
        ++m_noAddress;
        AddLogLine(QStringLiteral("Bezig met aanmelden... ") +
                   (m_failure.isEmpty()
                        ? QStringLiteral("%1 heeft nog geen adres gemeld").arg(m_name)
                        : m_failure));
        emit busyChanged(HasIP, false);
        requestDone(Step::WaitingForIP);
        return;
    }
    m_shell.DebugMessage(QStringLiteral("Ontvangen IP-adres: ") + answer, true);
    AddLogLine(QStringLiteral("Het werkstation is aangemeld op het netwerk..."));
    emit markerChanged(HasIP, true);
    m_clientIP = answer;
    // The port is asked in the same step; the address row stays busy until it answers.
    setStep(m_step == Step::CheckingIP ? Step::CheckingPort : Step::RequestingPortAfterIP);
    CheckPort();
}

void WakeUpMonitor::CheckPort()
{
    emit busyChanged(HasRDP, true);
    query(PortScript + QStringLiteral("?ip=") + QueryValue(m_clientIP),
          &WakeUpMonitor::portAnswered);
}

void WakeUpMonitor::portAnswered(const QString& answer)
{
    if (m_step != Step::CheckingPort && m_step != Step::RequestingPortAfterIP &&
        m_step != Step::RequestingPort)
        return;
    // By default the port stays closed, and the next tick asks it again with the known address.
    Step next = Step::IPKnown;
    if (answer == QLatin1String("ok")) {
        AddLogLine(QStringLiteral("Het werkstation is bereikbaar..."));
        emit markerChanged(HasRDP, true);
        next = Step::PortAnswers;
        WakeTimer.setInterval(1000);
    } else {
        // Once two closed answers differ, the flag stays set for the rest of the wait.
        m_portAnswersDiffer = m_portAnswersDiffer || (m_portClosed > 0 && answer != m_portAnswer);
        m_portAnswer = answer;
        ++m_portClosed;
        AddLogLine(QStringLiteral("Bezig met controleren... ") +
                   (m_failure.isEmpty() ? QStringLiteral("poort 3389 van %1 nog dicht").arg(m_name)
                                        : m_failure));
    }
    emit busyChanged(HasRDP, false);
    // The address row is busy only when the port was asked in the same step as the address.
    if (m_step != Step::RequestingPort)
        emit busyChanged(HasIP, false);
    requestDone(next);
}

void WakeUpMonitor::AddLogLine(const QString& message)
{
    // The newest line goes on top, led by the elapsed time.
    m_log = m_elapsed + QStringLiteral(": ") + message + QStringLiteral("\r\n") + m_log;
    emit logChanged(m_log);
}

void WakeUpMonitor::dropRequest()
{
    if (!requesting())
        return;
    m_requests.abort();
    // Every row stops showing busy, whichever request was out.
    for (Row row : {WakeSignal, HasIP, HasRDP})
        emit busyChanged(row, false);
}

void WakeUpMonitor::CloseWakeUp(WakeUpOutcome::End end)
{
    // The step becomes Closed first, so answers and ticks that still arrive are ignored.
    setStep(Step::Closed);
    WakeTimer.stop();
    LogTimer.stop();
    ProgressTimer.stop();
    // The pause belongs to this wait: a next wait prepared within it deletes it, and with
    // it this outcome.
    auto* pause = new ClockTimer(m_shell.clock(), m_wait);
    pause->setSingleShot(true);
    connect(
        pause, &ClockTimer::timeout, this,
        [this, outcome = WakeUpOutcome{end, m_clientIP, m_maxWaitTime, m_errorMessage, m_cause}] {
            // m_wait is cleared before finished() so that a prepare() called from a handler of
            // finished() does not delete it again; deleteLater() is used because the pause timer
            // that emitted this signal is its child.
            std::exchange(m_wait, nullptr)->deleteLater();
            emit finished(outcome);
        });
    pause->start(ClosePauseMs);
    // closed() is emitted at once, and finished() follows after ClosePauseMs.
    emit closed();
}

void WakeUpMonitor::cancel()
{
    // Cancelling a wait that does not run does nothing.
    if (!running())
        return;
    dropRequest();
    CloseWakeUp(WakeUpOutcome::End::Cancelled);
}
