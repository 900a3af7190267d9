/*
 * Gives the Clock tick count from the monotonic clock, cut to its low 32 bits, and the local time
 * of day.
 */
#include "clock.h"

#include <ctime>

namespace
{

class SystemClock : public Clock
{
public:
    qint32 tickCount() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const quint64 ms = quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u;
        // e.g. 5000000000 ms keeps its low 32 bits, 705032704.
        return qint32(quint32(ms)); // wraps like the 32-bit counter it stands for
    }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace

std::unique_ptr<Clock> createSystemClock()
{
    return std::make_unique<SystemClock>();
}
