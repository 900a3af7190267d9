/*
 * Runs one plain-HTTP GET over a raw TCP socket and turns the socket's signals into the numbered
 * progress states and one finished() per accepted request. OpenURL checks the URL, builds the
 * request text and queues the connect. onConnected writes the request; onBytesWritten and
 * onReadyRead track the sending and feed bytes into an HttpResponseReader. consume, onSocketError,
 * onPeerClosed or a time limit then end the request through complete() or fail(), and both of
 * these go through finish(). m_done marks the end and is checked again after each report(),
 * because a StateChanged receiver may call abort().
 */
#include "webrequest.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>
#include <climits>

namespace
{
// "http://host:/..." names no port; it must not fall back to port 80.
bool emptyPort(const QString& url)
{
    const qsizetype begin = url.indexOf(QLatin1String("://"));
    if (begin < 0)
        return false;
    qsizetype end = begin + 3;
    while (end < url.size() && url.at(end) != QLatin1Char('/') && url.at(end) != QLatin1Char('?') &&
           url.at(end) != QLatin1Char('#'))
        ++end;
    return url.at(end - 1) == QLatin1Char(':');
}
} // namespace

QString WebErrorMeaning(int number)
{
    // The cases use the WebError numbers; any other number falls through to the generic text.
    switch (number) {
    case WebError::None:
        return QStringLiteral("geen fout");
    case WebError::BadUrl:
        return QStringLiteral("ongeldig adres");
    case WebError::CannotConnect:
        return QStringLiteral("geen verbinding");
    case WebError::HostNotFound:
        return QStringLiteral("naam niet gevonden");
    case WebError::NoResponse:
        return QStringLiteral("geen antwoord");
    case WebError::BadResponse:
        return QStringLiteral("ongeldig antwoord");
    case WebError::Timeout:
        return QStringLiteral("time-out");
    case WebError::StillExecuting:
        return QStringLiteral("vorig verzoek loopt nog");
    }
    return QStringLiteral("onbekende fout");
}

WebRequest::WebRequest(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_requestLimit(clock), m_receiveLimit(clock)
{
    for (Limit* limit : {&m_requestLimit, &m_receiveLimit})
        limit->timer.setSingleShot(true);
    // A time-out ends the request like any other failure; fail() ignores it once the request has
    // ended.
    connect(&m_requestLimit.timer, &ClockTimer::timeout, this, [this] {
        fail(WebError::Timeout, QStringLiteral("De aanvraag duurde te lang (time-out)."));
    });
    connect(&m_receiveLimit.timer, &ClockTimer::timeout, this, [this] {
        fail(WebError::Timeout, QStringLiteral("De server antwoordde niet op tijd (time-out)."));
    });
}

WebRequest::~WebRequest()
{
    // The socket is a child and is destroyed only after this body has run and the members are
    // gone; cutting its connections first keeps any signal it sends while closing from reaching
    // this half-destroyed object.
    if (m_socket)
        m_socket->disconnect(this);
}

bool WebRequest::OpenURL(const QString& url, WebError* error)
{
    WebError local;
    WebError& result = error ? *error : local;
    result = {};
    // The running request is left untouched; only this call is refused.
    if (m_socket) {
        result = {WebError::StillExecuting,
                  QStringLiteral("Er loopt nog een aanvraag; er kan er maar één tegelijk lopen.")};
        return false;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    // port(80) gives 80 when no port is written, so this refuses only port 0; emptyPort catches
    // "host:" with nothing after the colon.
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("http") || parsed.host().isEmpty() ||
        parsed.port(80) <= 0 || emptyPort(url)) {
        result = {WebError::BadUrl, QStringLiteral("Ongeldig webadres: ") + url};
        return false;
    }

    QString document = parsed.path(QUrl::FullyEncoded);
    if (document.isEmpty())
        document = QStringLiteral("/");
    if (parsed.hasQuery())
        document += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
    m_document = document;
    // User info is dropped, so no "user:pass@" goes into the Host header.
    const QString authority = parsed.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded);
    m_request = "GET " + document.toLatin1() + " HTTP/1.1\r\nHost: " + authority.toLatin1() +
                "\r\nUser-Agent: Werkplekpoort\r\nAccept: */*\r\nConnection: close\r\n\r\n";

    m_unsent = m_request.size();
    m_response = HttpResponseReader();
    // A null QHostAddress means the host is not an address literal, so Resolving and Resolved are
    // reported only for names.
    m_hostIsName = QHostAddress(parsed.host()).isNull();
    // Reset for each request, since one object runs its requests one after another.
    m_attempted = m_connected = m_sent = m_receiving = m_done = false;
    m_error = {};

    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // The socket looks a host name up before it starts connecting.
    connect(m_socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::ConnectingState || m_done)
                    return;
                // Resolved comes once, just before the first Connecting.
                if (m_hostIsName && !m_attempted)
                    report(Resolved);
                m_attempted = true;
                if (!m_done)
                    report(Connecting);
            });
    connect(m_socket, &QAbstractSocket::connected, this, &WebRequest::onConnected);
    connect(m_socket, &QIODevice::bytesWritten, this, &WebRequest::onBytesWritten);
    connect(m_socket, &QIODevice::readyRead, this, &WebRequest::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &WebRequest::onSocketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &WebRequest::onPeerClosed);

    // e.g. 30 s gives 30000 ms; a value above about 24 days is clamped to INT_MAX ms.
    if (RequestTimeout > 0)
        startLimit(m_requestLimit, int(qMin<qint64>(qint64(RequestTimeout) * 1000, INT_MAX)));
    if (m_hostIsName)
        report(Resolving);
    // Connects from the event loop, so that every state and the end come after this call.
    QMetaObject::invokeMethod(
        this,
        [this, socket = m_socket, host = parsed.host(), port = quint16(parsed.port(80))] {
            // Comparing with the captured socket makes a call queued before an abort, or before a
            // later request, do nothing.
            if (m_socket == socket && !m_done)
                socket->connectToHost(host, port);
        },
        Qt::QueuedConnection);
    return true;
}

void WebRequest::onConnected()
{
    if (m_done)
        return;
    // Tells onSocketError a lost connection from a failed connect.
    m_connected = true;
    report(Connected);
    if (!m_done)
        report(Requesting);
    if (!m_done)
        m_socket->write(m_request);
}

void WebRequest::onBytesWritten(qint64 bytes)
{
    // e.g. a 120-byte request written as 100 and then 20 leaves 20 and then 0; only the call that
    // reaches 0 goes on.
    m_unsent -= bytes;
    // m_sent may already be set by onReadyRead, which keeps RequestSent to one report.
    if (m_done || m_sent || m_unsent > 0)
        return;
    m_sent = true;
    report(RequestSent);
    if (!m_done)
        startLimit(m_receiveLimit, ReceiveTimeout);
}

void WebRequest::onReadyRead()
{
    if (m_done)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    if (!m_sent) {
        // An answer means the request went out, even if its write was not signalled yet.
        m_sent = true;
        report(RequestSent);
    }
    if (!m_receiving && !m_done) {
        m_receiving = true;
        report(Receiving);
    }
    if (m_done)
        return;
    // Restarted on each chunk, so ReceiveTimeout limits silence, not the whole response.
    startLimit(m_receiveLimit, ReceiveTimeout);
    m_response.append(data);
    consume();
}

void WebRequest::consume()
{
    for (;;) {
        // Loops because one chunk may hold both the header and the end of the body.
        switch (m_response.read()) {
        case HttpResponseReader::Step::NeedMore:
            return;
        case HttpResponseReader::Step::HeaderRead:
            report(ResponseReceived);
            if (m_done)
                return;
            break;
        case HttpResponseReader::Step::Complete:
            complete();
            return;
        case HttpResponseReader::Step::Bad:
            fail(WebError::BadResponse, QStringLiteral("Ongeldig antwoord van de server."));
            return;
        case HttpResponseReader::Step::TooLarge:
            fail(WebError::BadResponse, QStringLiteral("Het antwoord van de server is te groot."));
            return;
        }
    }
}

void WebRequest::onSocketError()
{
    if (m_done)
        return;
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
        return; // the disconnected signal follows
    case QAbstractSocket::HostNotFoundError:
        fail(WebError::HostNotFound, QStringLiteral("De servernaam is niet gevonden."));
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(WebError::CannotConnect, QStringLiteral("De verbinding werd geweigerd."));
        return;
    default:
        // m_connected picks between a dropped connection and one that never came.
        if (m_connected)
            fail(WebError::NoResponse,
                 QStringLiteral("De verbinding is verbroken: ") + m_socket->errorString());
        else
            fail(WebError::CannotConnect,
                 QStringLiteral("Kan geen verbinding maken: ") + m_socket->errorString());
    }
}

void WebRequest::onPeerClosed()
{
    if (m_done)
        return;
    // Data can arrive together with the close; it is read first so that a complete response is not
    // taken for a cut-off one.
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
        if (m_done)
            return;
    }
    // A body with no stated length ends at the close; a header without its full body is broken; no
    // header at all is no answer.
    if (m_response.endsAtClose())
        complete(); // the body ends where the peer closes
    else if (m_response.headerRead())
        fail(WebError::BadResponse, QStringLiteral("Het antwoord van de server is onvolledig."));
    else
        fail(WebError::NoResponse,
             QStringLiteral("De server heeft de verbinding verbroken zonder antwoord."));
}

void WebRequest::complete()
{
    // Set first, so that the reports that follow cannot start a second end.
    m_done = true;
    closeSocket();
    report(ResponseCompleted);
    finish();
}

void WebRequest::fail(int number, const QString& description)
{
    if (m_done)
        return;
    m_done = true;
    m_error = {number, description};
    // Disconnecting and Disconnected are reported only after a reported connection attempt; a
    // failure during the lookup closes silently.
    if (m_attempted) {
        closeSocket();
    } else {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    report(Error);
    finish();
}

void WebRequest::closeSocket()
{
    report(Disconnecting);
    m_socket->disconnect(this);
    m_socket->abort();
    report(Disconnected);
}

void WebRequest::finish()
{
    stopLimits();
    // deleteLater, because this may run inside one of the socket's own signals; clearing m_socket
    // lets a finished() receiver start the next request.
    m_socket->deleteLater();
    m_socket = nullptr;
    // Copied before the emit, because a receiver that calls OpenURL resets m_error.
    const WebError error = m_error;
    const QString body =
        error.number == WebError::None ? QString::fromUtf8(m_response.takeBody()) : QString();
    emit finished(body, error);
}

void WebRequest::abort()
{
    if (!m_socket)
        return;
    // No states and no finished(); m_done makes any handler still on the stack return.
    m_done = true;
    stopLimits();
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void WebRequest::holdLimits(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    const qint32 now = m_clock.tickCount();
    for (Limit* limit : {&m_requestLimit, &m_receiveLimit}) {
        if (held && limit->timer.isActive()) {
            limit->timer.stop();
            // The subtraction wraps with the 32-bit tick count; e.g. due 5000 and now 3000 leave
            // 2000 ms, and a limit already past due keeps 0 and fires at once on release.
            limit->left = qMax(0, int(qint32(quint32(limit->due) - quint32(now))));
        } else if (!held && limit->left >= 0) {
            startLimit(*limit, limit->left);
        }
    }
}

void WebRequest::startLimit(Limit& limit, int ms)
{
    limit.timer.stop();
    if (m_held) {
        limit.left = ms;
        return;
    }
    limit.left = -1;
    // e.g. tick 2147483000 plus 1000 wraps to -2147483296, which the unsigned subtraction in
    // holdLimits still reads correctly.
    limit.due = qint32(quint32(m_clock.tickCount()) + quint32(ms));
    limit.timer.start(ms);
}

void WebRequest::stopLimits()
{
    for (Limit* limit : {&m_requestLimit, &m_receiveLimit}) {
        limit->timer.stop();
        // -1 keeps a later release from restarting a limit of a request that has ended.
        limit->left = -1;
    }
}

void WebRequest::report(State state)
{
    emit StateChanged(qint16(state));
}
