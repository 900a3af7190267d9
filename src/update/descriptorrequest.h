#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

/// One GET of the update descriptor over HTTPS, waited for while window events run.
class DescriptorRequest : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Answered,      // a whole response arrived, whatever its status
        Failed,        // no connection, no such host, TLS failure, a broken transfer
        TimedOut,      // no whole response within the limit
        ProgramEnding, // the wait was ended because the program is ending
    };
    /// The states reported while the request runs.
    enum State : qint16 { ResponseReceived = 8, Error = 11, ResponseCompleted = 12 };

    explicit DescriptorRequest(QObject* parent = nullptr);

    /// Fetches an https:// address; any other address fails at once.
    Outcome get(const QUrl& url, int limitMs);

    /// The header block of the response: status line first, lines ended by "\r\n".
    QString header() const { return m_header; }
    /// The body as text (UTF-8, or Windows-1252 when it is not valid UTF-8).
    QString body() const { return m_body; }

signals:
    void StateChanged(qint16 state);

private:
    QNetworkAccessManager m_network;
    QString m_header;
    QString m_body;
};
