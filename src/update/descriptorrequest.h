#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

/// One GET of the update descriptor over HTTPS. get() starts it; finished() reports the end.
class DescriptorRequest : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Answered, // a whole response arrived, whatever its status
        Failed,   // no connection, no such host, TLS failure, a broken transfer
        TimedOut, // no whole response within the limit
        TooLarge, // the body is longer than MaxBodyBytes: reading stopped there
    };
    Q_ENUM(Outcome)
    /// The states reported while the request runs.
    enum State : qint16 { ResponseReceived = 8, Error = 11, ResponseCompleted = 12 };

    /// The longest descriptor read; a longer one is refused.
    static constexpr qint64 MaxBodyBytes = 64 * 1024;

    explicit DescriptorRequest(QObject* parent = nullptr);
    /// A running request is aborted.
    ~DescriptorRequest() override;

    /// Starts a GET of an https:// address; any other address fails. finished() follows,
    /// never before get() returns. A request still running is aborted first.
    void get(const QUrl& url, int limitMs);
    /// Stops the running request at once: its connection is closed and nothing is reported.
    void abort();
    bool isRunning() const { return !m_reply.isNull(); }

    /// The header block of the response: status line first, lines ended by "\r\n".
    QString header() const { return m_header; }
    /// The body as text (UTF-8, or Windows-1252 when it is not valid UTF-8).
    QString body() const { return m_body; }

signals:
    void StateChanged(qint16 state);
    void finished(DescriptorRequest::Outcome outcome);

private:
    void replyFinished();
    void timedOut();
    void bodyArriving(qint64 received, qint64 total);

    /// Made by the first get(): most starts ask nothing, and the program's first frame need
    /// not wait for it.
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_limit;
    QString m_header;
    QString m_body;
};
