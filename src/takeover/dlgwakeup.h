#pragma once

#include "takeover/wakeupmonitor.h"

#include <QDialog>

class MessageBoxes;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

/// The wake-up monitor's window: three rows with markers and busy labels, the time until
/// the next step, the log (newest line first) and the elapsed time.
class dlgWakeUp : public QDialog
{
    Q_OBJECT
public:
    dlgWakeUp(const Shell& shell, SchoolChannel& channel, const quint16& PHPpoort,
              const QString& altPath, QWidget* parent = nullptr);

    /// Shows the window modally until the monitor closes; at once, after a warning, when
    /// clientMAC is empty. Read CloseStatus and the other members afterwards.
    void Start();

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

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QLabel* row(WakeUpMonitor::Row row) const;
    QLabel* busy(WakeUpMonitor::Row row) const;

    const Shell& m_shell;
};
