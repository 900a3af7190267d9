#pragma once

#include <QString>

/// Judging the freshly opened desktop forward, as the take-over sees it. TunnelCheck does
/// the work; the take-over's tests answer in its place.
class DesktopForwardCheck
{
public:
    virtual ~DesktopForwardCheck() = default;
    /// The verdict at once: "" when the forward can be used.
    virtual QString CheckDesktopTunnel() = 0;
};
