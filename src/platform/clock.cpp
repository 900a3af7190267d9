/*
 * ClockTimer drives a single-shot precise QTimer and repeats by re-arming in fire(). arm() records
 * the start tick, so that when the Clock jumps, catchUp() shortens the running interval by the
 * ticks already passed.
 */
#include "clock.h"

ClockTimer::ClockTimer(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ClockTimer::fire);
    connect(&clock, &Clock::jumped, this, &ClockTimer::catchUp);
}

void ClockTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_timer.isActive())
        arm(ms);
}

void ClockTimer::start()
{
    arm(m_interval);
}

void ClockTimer::start(int ms)
{
    m_interval = ms;
    arm(ms);
}

void ClockTimer::stop()
{
    m_timer.stop();
}

void ClockTimer::arm(int ms)
{
    m_started = m_clock.tickCount();
    m_timer.start(qMax(0, ms));
}

void ClockTimer::fire()
{
    // A repeating timer re-arms before emitting, so a stop() in a receiver wins.
    if (m_singleShot)
        m_timer.stop();
    else
        arm(m_interval);
    emit timeout();
}

void ClockTimer::catchUp()
{
    if (!m_timer.isActive())
        return;
    // e.g. interval 5000 started at tick 1000 with a jump to 4000 leaves 2000; a jump to 7000
    // leaves -2000, bounded to 0.
    const qint64 waited = qint32(quint32(m_clock.tickCount()) - quint32(m_started));
    const qint64 left = m_interval - waited;
    // Started with the time already waited: a timer that is due fires from the event loop.
    m_timer.start(int(qBound(qint64(0), left, qint64(m_interval))));
}
