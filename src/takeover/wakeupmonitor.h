#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class SchoolChannel;
class Shell;

/// The wake-up monitor's logic without its window: wakes a switched-off workstation
/// through the school server, then asks until the workstation has an address and its
/// desktop port answers, within a wait limit. The window (dlgWakeUp) shows what the
/// signals tell.
///
/// The elapsed time comes from the clock's monotonic tick counter, so a wait across
/// midnight counts on. At most one request of the monitor runs at a time: a WakeTimer
/// tick that falls due during a request is skipped. A request that fails outright counts
/// as an empty answer.
class WakeUpMonitor : public QObject
{
    Q_OBJECT
public:
    enum Row { WakeSignal, HasIP, HasRDP };

    /// PHPpoort and altPath are read at every request.
    WakeUpMonitor(const Shell& shell, SchoolChannel& channel, const quint16& PHPpoort,
                  const QString& altPath, QObject* parent = nullptr);

    QString clientMAC;
    QString clientName;
    bool PCPoweredOff = false;
    QString clientIP;
    QString WakeStatus;
    QString CloseStatus;
    qint16 MaxWaitTime = 180;
    QString ErrorMessage;

    /// Start's preparation before the window shows.
    void Prepare();
    /// The window has been shown.
    void Activate();
    void CancelButton_Click();

    QTimer WakeTimer;
    QTimer LogTimer;
    QTimer ProgressTimer;

    QString caption() const { return clientName + QStringLiteral(" overnemen"); }
    QString elapsedText() const { return m_elapsed; }
    QString log() const { return m_log; }
    int progress() const { return m_progress; }
    static constexpr int ProgressMaximum = 10000 / 500;

signals:
    void markerChanged(WakeUpMonitor::Row row, bool done);
    void busyChanged(WakeUpMonitor::Row row, bool busy);
    void wakeSignalTextChanged(const QString& text);
    void logChanged(const QString& log);
    void elapsedChanged(const QString& text);
    void progressChanged(int value);
    /// The monitor has closed with CloseStatus; the window hides.
    void closed();

private:
    void WakeTimer_Timer();
    void LogTimer_Timer();
    void ProgressTimer_Timer();
    void SendWakeSignal();
    void CheckIP();
    void CheckPort();
    void CloseWakeUp();
    void AddLogLine(const QString& message);
    /// One request; "" for no answer, also when it failed. nullopt: the program ends.
    std::optional<QString> query(const QString& script);
    bool running() const { return CloseStatus.isEmpty(); }
    void setProgress(int value);

    const Shell& m_shell;
    SchoolChannel& m_channel;
    const quint16& m_PHPpoort;
    const QString& m_altPath;
    qint16 WakeTickCount = 0;
    qint32 m_waitStartTick = 0;
    bool m_requesting = false;
    QString m_log;
    QString m_elapsed;
    int m_progress = 0;
};

/// mm:ss of a number of seconds, rounded to whole seconds (halves to even); minutes
/// go past 99 when they must.
QString ElapsedText(double seconds);
