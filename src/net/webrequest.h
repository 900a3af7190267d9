#pragma once

#include "net/httpresponse.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

/// Why a request failed: a number and a Dutch description (number 0: no failure).
struct WebError {
    enum Number {
        None = 0,
        BadUrl = 35752,
        CannotConnect = 35754,
        HostNotFound = 35755,
        NoResponse = 35756,
        BadResponse = 35757,
        Timeout = 35761,
        StillExecuting = 35764,
    };
    int number = None;
    QString description;
};

/// What a WebError number means, in a few Dutch words; "onbekende fout" for another number.
QString WebErrorMeaning(int number);

/// The web request control: one plain-HTTP GET at a time over a TCP socket, reporting its
/// progress as the classic state numbers and its end with finished().
class WebRequest : public QObject
{
    Q_OBJECT
public:
    enum State : qint16 {
        Resolving = 1,
        Resolved = 2,
        Connecting = 3,
        Connected = 4,
        Requesting = 5,
        RequestSent = 6,
        Receiving = 7,
        ResponseReceived = 8,
        Disconnecting = 9,
        Disconnected = 10,
        Error = 11,
        ResponseCompleted = 12,
    };

    /// The time limits count on clock.
    explicit WebRequest(Clock& clock, QObject* parent = nullptr);
    ~WebRequest() override;

    /// Starts a GET of an "http://" URL; finished() follows, later. False when the call is
    /// refused at once (a bad URL, or WebError::StillExecuting while a request runs, which
    /// is left alone): error tells why, and no finished() follows.
    bool OpenURL(const QString& url, WebError* error = nullptr);
    bool StillExecuting() const { return m_socket != nullptr; }
    /// Drops the running request at once; no finished() follows.
    void abort();
    /// While held, the time limits stand still: running ones stop with the time they had
    /// left and go on with it once released; ones started meanwhile wait for the release.
    /// For a question to the user that the request waits behind.
    void holdLimits(bool held);

    /// Seconds a whole request may take; 0 or less: no limit.
    int RequestTimeout = 30;
    /// Milliseconds the peer may stay silent once the request has been sent.
    int ReceiveTimeout = 60000;
    /// Free text for the caller.
    QString Tag;
    /// The document (path and query) of the most recent request.
    QString Document() const { return m_document; }
    /// The HTTP status code of the most recent response; 0 while none has come.
    int StatusCode() const { return m_response.statusCode(); }

signals:
    void StateChanged(qint16 state);
    /// The request has ended: the whole response body (read as UTF-8) whatever the HTTP
    /// status, or "" and the failure.
    void finished(const QString& body, const WebError& error);

private:
    struct Limit {
        explicit Limit(Clock& clock) : timer(clock) {}
        ClockTimer timer;
        qint32 due = 0; // tick count when it runs out
        int left = -1;  // milliseconds left while held; -1: not waiting
    };

    void startLimit(Limit& limit, int ms);
    void stopLimits();
    void onConnected();
    void onBytesWritten(qint64 bytes);
    void onReadyRead();
    void onSocketError();
    void onPeerClosed();
    void consume();
    void complete();
    void fail(int number, const QString& description);
    void closeSocket();
    void finish();
    void report(State state);

    Clock& m_clock;
    QTcpSocket* m_socket = nullptr;
    Limit m_requestLimit;
    Limit m_receiveLimit;
    bool m_held = false;
    QString m_document;

    QByteArray m_request;
    qint64 m_unsent = 0;
    HttpResponseReader m_response;
    bool m_hostIsName = false;
    bool m_attempted = false; // a connection attempt was reported
    bool m_connected = false;
    bool m_sent = false;
    bool m_receiving = false;
    bool m_done = false;
    WebError m_error;
};
