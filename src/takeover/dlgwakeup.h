#pragma once

#include "takeover/wakeupmonitor.h"
#include "takeover/workstationwait.h"

#include <QDialog>

class MessageBoxes;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

/// The wake-up monitor's window: three rows with markers and busy labels, the time until
/// the next step, the log (newest line first) and the elapsed time.
class dlgWakeUp : public QDialog, public WorkstationWait
{
    Q_OBJECT
public:
    dlgWakeUp(const Shell& shell, SchoolRequests& requests, const quint16& PHPpoort,
              const QString& altPath, QWidget* parent = nullptr);

    /// Starts the wait for a workstation and shows the window modally; finished() follows
    /// when the monitor has closed. False, after a warning, when the workstation's MAC is
    /// missing: nothing is shown then.
    bool Start(const QString& mac, const QString& name, bool poweredOff) override;
    /// As "Annuleren".
    void cancel() override;
    void onEnded(const QObject* context, Ended ended) override;

    WakeUpMonitor monitor;

    QLabel* imgWakeSignal;
    QLabel* lblWakeSignal;
    QLabel* lblWakeUpBusy;
    QLabel* imgHasIP;
    QLabel* lblHasIP;
    QLabel* lblHasIPBusy;
    QLabel* imgHasRDP;
    QLabel* lblHasRDP;
    QLabel* lblHasPortBusy;
    QProgressBar* TimerProgressBar;
    QPlainTextEdit* StartupLog;
    QLabel* lblTimeElapsed;
    QPushButton* CancelButton;

signals:
    void finished(const WakeUpOutcome& outcome);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void CancelButton_Click();
    QLabel* row(WakeUpMonitor::Row row) const;
    QLabel* busy(WakeUpMonitor::Row row) const;

    const Shell& m_shell;
};
