#pragma once

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

/// A small web peer on 127.0.0.1 for the request tests: it answers each request with a
/// fixed response (at once, late, byte by byte), stays silent, or closes without a word.
class TestPeer : public QObject
{
public:
    enum Mode { Answer, Silent, CloseAtOnce };

    explicit TestPeer(Mode mode, QByteArray response = {}) : m_mode(mode), m_response(response)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }

    bool closeAfterAnswer = true;
    bool trickle = false; // one byte per timer tick
    int delayMs = 0;
    QByteArray request;     // what the last client sent
    int closedByClient = 0; // connections the client ended

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            if (m_mode == CloseAtOnce) {
                socket->close();
                continue;
            }
            request.clear();
            QObject::connect(socket, &QAbstractSocket::disconnected, this,
                             [this] { ++closedByClient; });
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] {
                request += socket->readAll();
                if (m_mode == Answer && request.contains("\r\n\r\n") && !m_answering) {
                    m_answering = true;
                    QTimer::singleShot(delayMs, this, [this, socket] { send(socket, 0); });
                }
            });
        }
    }

    void send(QTcpSocket* socket, qsizetype from)
    {
        if (!trickle) {
            socket->write(m_response);
            finishAnswer(socket);
            return;
        }
        if (from >= m_response.size()) {
            finishAnswer(socket);
            return;
        }
        socket->write(m_response.mid(from, 1));
        socket->flush();
        QTimer::singleShot(1, this, [this, socket, from] { send(socket, from + 1); });
    }

    void finishAnswer(QTcpSocket* socket)
    {
        if (closeAfterAnswer)
            socket->disconnectFromHost();
    }

    Mode m_mode;
    QByteArray m_response;
    bool m_answering = false;
    QTcpServer m_server;
};

/// A loopback port on which nobody listens (taken and given back at once).
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
