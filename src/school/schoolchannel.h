#pragma once

#include "net/webrequest.h"
#include "school/schoolrequests.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class Shell;

/// The URL of a school server script, reached through the web forward on local port
/// PHPpoort; altPath is "" or "test/".
QString ServerScriptUrl(quint16 PHPpoort, const QString& altPath, const QString& script);

/// A query value, percent-encoded so that "&", "=", "#" or a blank in it cannot change the query.
QString QueryValue(const QString& value);

/// The text without leading and trailing blanks (U+0020); other white space stays.
QString TrimBlanks(const QString& text);

/// The one request channel to the school server: the control Inet1 and the state of its
/// most recent request. The state history is kept in Inet1.Tag.
class SchoolChannel : public SchoolRequests
{
public:
    /// True while the local port is held by the program's own web forward.
    using PortCheck = std::function<bool(quint16 port)>;

    explicit SchoolChannel(const Shell& shell);

    WebRequest Inet1;
    qint16 inet1State = 0;
    bool inet1Received = false;

    void Inet1_StateChanged(qint16 state);

    /// One request through Inet1.
    void QueryServer(const QString& url, QObject* context, Answer done) override;
    void abort() override;
    /// While held, the running request's time limits stand still (WebRequest::holdLimits):
    /// a request that waits behind a question to the user is not lost to its time limit.
    void holdLimits(bool held) { Inet1.holdLimits(held); }
    /// Every request first asks check whether its local port is still the forward's; one
    /// whose port is not fails without being sent.
    void setPortCheck(PortCheck check) { m_portCheck = std::move(check); }

private:
    void answered(const QString& body, const WebError& error);
    /// The request's line in the report of the road that runs.
    void note(const QString& request, qint32 started, const WebError& error,
              const QString& body = {}) const;

    const Shell& m_shell;
    PortCheck m_portCheck;
    /// Carries the queued answers of the requests since the last abort(), which deletes it.
    std::unique_ptr<QObject> m_attempt = std::make_unique<QObject>();
    QPointer<QObject> m_context;
    Answer m_done;
    qint32 m_started = 0; // tick count when the last request began
};
