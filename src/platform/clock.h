#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <memory>

/// The system's millisecond tick counter and the time of day.
class Clock
{
public:
    virtual ~Clock() = default;
    /// Milliseconds since the system started, as a signed 32-bit number that wraps.
    virtual qint32 tickCount() const = 0;
    virtual QDateTime now() const = 0;
};

std::unique_ptr<Clock> createSystemClock();
