#pragma once

#include "net/webrequest.h"

#include <QString>
#include <functional>

class QObject;

/// Requests to the school server's scripts, one at a time. The roads hold this face of the
/// channel, so that their tests can answer in their place.
class SchoolRequests
{
public:
    /// The answer without surrounding blanks; "" with the failure when the request failed.
    using Answer = std::function<void(const QString& answer, const WebError& error)>;

    virtual ~SchoolRequests() = default;
    /// One request. done is called once, later, unless context is gone by then or the
    /// request is aborted. A request while another runs fails with WebError::StillExecuting
    /// and leaves the other alone.
    virtual void QueryServer(const QString& url, QObject* context, Answer done) = 0;
    /// Ends the running request; its done is not called, also when it was refused.
    virtual void abort() = 0;
};
