#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <memory>

/// The system's millisecond tick counter and the time of day.
class Clock : public QObject
{
    Q_OBJECT
public:
    /// Milliseconds since the system started, as a signed 32-bit number that wraps.
    virtual qint32 tickCount() const = 0;
    virtual QDateTime now() const = 0;

signals:
    /// The counter jumped ahead by ms at once (only a test's clock does that); timers on
    /// this clock catch up.
    void jumped(qint64 ms);
};

std::unique_ptr<Clock> createSystemClock();

/// A timer that counts on a Clock's tick counter: when the clock jumps ahead, a timer that
/// is due by then fires at once. Repeats unless made single-shot.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit ClockTimer(Clock& clock, QObject* parent = nullptr);

    /// Like QTimer's: a running timer starts again with the new interval.
    void setInterval(int ms);
    void setSingleShot(bool single) { m_singleShot = single; }
    /// Starts (or restarts) with the interval.
    void start();
    void start(int ms);
    void stop();
    bool isActive() const { return m_timer.isActive(); }

signals:
    void timeout();

private:
    void arm(int ms);
    void fire();
    void catchUp();

    Clock& m_clock;
    QTimer m_timer;
    int m_interval = 0;
    bool m_singleShot = false;
    qint32 m_started = 0; // tick count when the running interval began
};
