#include "eventwait.h"

#include <QTimer>

void EventWait::finish()
{
    m_finished = true;
    m_loop.quit();
}

EventWait::End EventWait::run(int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    if (m_finished)
        return End::Finished;
    QTimer limit;
    if (timeoutMs >= 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &m_loop, [this] {
            m_timedOut = true;
            m_loop.quit();
        });
        limit.start(timeoutMs);
    }
    m_loop.exec(flags);
    if (m_finished)
        return End::Finished;
    if (m_timedOut)
        return End::TimedOut;
    return End::ProgramEnding;
}
