/*
 * Runs a nested event loop until finish(), the time limit or the program's end, and reports which
 * of these came first.
 */
#include "eventwait.h"

#include "platform/timelimit.h"

void EventWait::finish()
{
    m_finished = true;
    m_loop.quit();
}

EventWait::End EventWait::run(int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    if (m_finished)
        return End::Finished;
    TimeLimit limit;
    if (timeoutMs >= 0) {
        QObject::connect(&limit, &TimeLimit::timeout, &m_loop, [this] {
            m_timedOut = true;
            m_loop.quit();
        });
        limit.start(timeoutMs);
    }
    m_loop.exec(flags);
    // Finished is checked first, so a finish and a time-out in the same pass count as finished.
    if (m_finished)
        return End::Finished;
    if (m_timedOut)
        return End::TimedOut;
    return End::ProgramEnding;
}
