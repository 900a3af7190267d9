#pragma once

#include "ssh/sshfailure.h"

#include <QString>
#include <functional>

/// Judging the freshly opened web forward, as the connect road sees it. TunnelCheck does the
/// work; the road's tests answer in its place.
class WebForwardCheck
{
public:
    using Verdict = std::function<void(const QString& verdict)>;

    virtual ~WebForwardCheck() = default;
    /// Asks the server's test script through the forward. done gets the verdict, later,
    /// unless the check is cancelled first.
    virtual void CheckWebTunnel(Verdict done) = 0;
    /// Ends a running check; its done is not called.
    virtual void cancel() = 0;
    /// Why the forward's SSH session failed during the last check; None when it did not.
    virtual SshFailure webFailure() const = 0;
};
