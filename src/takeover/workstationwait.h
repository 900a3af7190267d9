#pragma once

#include <QString>
#include <functional>

class QObject;
struct WakeUpOutcome;

/// Waiting until a workstation is awake and tells its address, as the take-over sees it.
/// dlgWakeUp does the work; the take-over's tests answer in its place.
class WorkstationWait
{
public:
    using Ended = std::function<void(const WakeUpOutcome& outcome)>;

    virtual ~WorkstationWait() = default;
    /// Starts the wait; the outcome follows, later. False, after a warning, when the wait
    /// cannot start: no outcome follows then.
    virtual bool Start(const QString& mac, const QString& name, bool poweredOff) = 0;
    /// Ends the running wait as cancelled.
    virtual void cancel() = 0;
    /// ended hears the outcome of every wait while context lives.
    virtual void onEnded(const QObject* context, Ended ended) = 0;
};
