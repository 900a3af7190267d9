#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QString>

class SchoolRequests;
class Shell;

/// How a wait for a workstation ended, and what it found.
struct WakeUpOutcome {
    enum class End { Finished, Timeout, Cancelled, Error };
    End end = End::Cancelled;
    /// The address the workstation reported; "" when none came.
    QString clientIP;
    /// Seconds the wait could last.
    qint16 maxWaitTime = 180;
    /// For End::Error: what to tell the user.
    QString errorMessage;
    /// For End::Timeout and End::Error: what the wait saw, as one line for the user (the
    /// script that failed, the address that never came, the port that stayed closed); ""
    /// when it has nothing to add.
    QString cause;
};

/// The wake-up monitor's logic without its window: wakes a switched-off workstation
/// through the school server, then asks until the workstation has an address and its
/// desktop port answers, within a wait limit. The window (dlgWakeUp) shows what the
/// signals tell.
///
/// The elapsed time comes from the clock's monotonic tick counter, so a wait across
/// midnight counts on; the timers run on that clock too. At most one request of the
/// monitor runs at a time: a WakeTimer tick that falls due during a request is skipped. A
/// request that fails outright counts as an empty answer. Closing the monitor drops its
/// running request. Each wait has a context object of its own that carries its requests
/// and its close pause; the next wait deletes it, so nothing of an old wait reaches a new one.
class WakeUpMonitor : public QObject
{
    Q_OBJECT
public:
    enum Row { WakeSignal, HasIP, HasRDP };

    /// Where the wait stands. The steps with a request in their name run one.
    enum class Step {
        Idle,                  ///< no wait prepared yet
        Prepared,              ///< prepared; the window has not been activated yet
        SendingWakeSignal,     ///< activation: the wake request runs
        CheckingIP,            ///< activation: the address request runs
        CheckingPort,          ///< activation: the port request runs, right after the address
        WaitingForIP,          ///< the timers run; no address yet
        RequestingIP,          ///< a WakeTimer step's address request runs
        RequestingPortAfterIP, ///< the same step's port request, right after the address
        IPKnown,               ///< the timers run; the address is known, the port not yet
        RequestingPort,        ///< a WakeTimer step's port request runs
        PortAnswers,           ///< the desktop port answers: the next WakeTimer step finishes
        Closed,                ///< the wait has ended; its outcome follows the close pause
    };
    Q_ENUM(Step)

    /// PHPpoort and altPath are read at every request.
    WakeUpMonitor(const Shell& shell, SchoolRequests& requests, const quint16& PHPpoort,
                  const QString& altPath, QObject* parent = nullptr);

    /// Sets up a new wait for the workstation; nothing is asked yet.
    void prepare(const QString& mac, const QString& name, bool poweredOff);
    /// The window is on the screen: the first request goes out. Once per wait.
    void activate();
    /// "Annuleren": the wait ends as cancelled.
    void cancel();

    Step step() const { return m_step; }
    bool poweredOff() const { return m_poweredOff; }
    QString caption() const { return m_name + QStringLiteral(" overnemen"); }
    qint16 maxWaitTime() const { return m_maxWaitTime; }
    QString elapsedText() const { return m_elapsed; }
    QString log() const { return m_log; }
    int progress() const { return m_progress; }
    static constexpr int ProgressMaximum = 10000 / 500;

signals:
    void stepChanged(WakeUpMonitor::Step step);
    void markerChanged(WakeUpMonitor::Row row, bool done);
    void busyChanged(WakeUpMonitor::Row row, bool busy);
    void wakeSignalTextChanged(const QString& text);
    void logChanged(const QString& log);
    void elapsedChanged(const QString& text);
    void progressChanged(int value);
    /// The monitor has closed; the window hides.
    void closed();
    /// A moment after closed(): the outcome of the wait.
    void finished(const WakeUpOutcome& outcome);

private:
    void setStep(Step step);
    bool running() const { return m_step != Step::Idle && m_step != Step::Closed; }
    bool requesting() const;
    void WakeTimer_Timer();
    void LogTimer_Timer();
    void ProgressTimer_Timer();
    void SendWakeSignal();
    void wakeSignalAnswered(const QString& answer);
    void CheckIP();
    void ipAnswered(const QString& answer);
    void CheckPort();
    void portAnswered(const QString& answer);
    /// A request has been answered; the wait goes on in the step next. After the requests
    /// of the activation the timers start; after those of a WakeTimer step the next step is
    /// a whole interval away.
    void requestDone(Step next);
    /// Ends the running request, if one runs, before a close.
    void dropRequest();
    void CloseWakeUp(WakeUpOutcome::End end);
    void AddLogLine(const QString& message);
    /// One request of the running wait; done gets "" for no answer, also when it failed.
    void query(const QString& script, void (WakeUpMonitor::*done)(const QString&));
    /// Why the wait ran out of time, from what it saw last.
    QString timeoutCause() const;
    void setProgress(int value);

    const Shell& m_shell;
    SchoolRequests& m_requests;
    const quint16& m_PHPpoort;
    const QString& m_altPath;

    ClockTimer WakeTimer;
    ClockTimer LogTimer;
    ClockTimer ProgressTimer;

    Step m_step = Step::Idle;
    /// The running wait's context: its requests and its close pause die with it.
    QObject* m_wait = nullptr;
    QString m_mac;
    QString m_name;
    bool m_poweredOff = false;
    QString m_clientIP;
    qint16 m_maxWaitTime = 180;
    QString m_errorMessage;
    QString m_cause;
    /// What the wait saw: the script of the running request, the last request that failed
    /// outright, the answers without an address, and the port answers other than "ok".
    QString m_asking;
    qint32 m_askedAt = 0;
    QString m_failure;
    int m_noAddress = 0;
    int m_portClosed = 0;
    QString m_portAnswer;
    bool m_portAnswersDiffer = false;
    qint16 WakeTickCount = 0;
    qint32 m_waitStartTick = 0;
    QString m_log;
    QString m_elapsed;
    int m_progress = 0;
};

/// mm:ss of a number of seconds, rounded to whole seconds (halves to even); minutes
/// go past 99 when they must.
QString ElapsedText(double seconds);
