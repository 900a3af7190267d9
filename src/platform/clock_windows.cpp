/*
 * Gives the Clock tick count from GetTickCount, its unsigned milliseconds read back as signed, and
 * the local time.
 */
#include "clock.h"

#include <windows.h>

namespace
{

class SystemClock : public Clock
{
public:
    qint32 tickCount() const override { return qint32(::GetTickCount()); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace

std::unique_ptr<Clock> createSystemClock()
{
    return std::make_unique<SystemClock>();
}
