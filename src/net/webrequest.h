#pragma once

#include "net/httpresponse.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class TimeLimit;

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

    explicit WebRequest(QObject* parent = nullptr);
    ~WebRequest() override;

    /// Starts a GET of an "http://" URL; finished() follows, later. False when the call is
    /// refused at once (a bad URL, or WebError::StillExecuting while a request runs, which
    /// is left alone): error tells why, and no finished() follows.
    bool OpenURL(const QString& url, WebError* error = nullptr);
    bool StillExecuting() const { return m_socket != nullptr; }
    /// Drops the running request at once; no finished() follows.
    void abort();

    /// Seconds a whole request may take; 0 or less: no limit. Like every time limit of the
    /// request, it stands still while a message box is open.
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

    QTcpSocket* m_socket = nullptr;
    TimeLimit* m_requestTimer = nullptr;
    TimeLimit* m_receiveTimer = nullptr;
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
