/*
 * Counts open message boxes in one shared BoxHold and lets every TimeLimit pause its single-shot
 * timer while the count is above zero, then resume with the time left when the count falls back to
 * zero.
 */
#include "timelimit.h"

BoxHold& BoxHold::instance()
{
    static BoxHold hold;
    return hold;
}

void BoxHold::change(int delta)
{
    const bool wasOpen = isOpen();
    m_open += delta;
    if (wasOpen != isOpen())
        emit openChanged(isOpen());
}

TimeLimit::TimeLimit(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TimeLimit::timeout);
    connect(&BoxHold::instance(), &BoxHold::openChanged, this, &TimeLimit::hold);
}

void TimeLimit::start(int ms)
{
    stop();
    // A limit started while a box is open keeps its full time in m_left until hold starts the
    // timer.
    if (BoxHold::instance().isOpen())
        m_left = ms;
    else
        m_timer.start(ms);
}

void TimeLimit::stop()
{
    m_timer.stop();
    m_left = -1;
}

void TimeLimit::hold(bool open)
{
    if (open && m_timer.isActive()) {
        m_left = m_timer.remainingTime();
        m_timer.stop();
    } else if (!open && m_left >= 0) {
        m_timer.start(m_left);
        m_left = -1;
    }
}
