/*
 * Tests WebRequest, a clock-driven HTTP GET client that runs one request at a time. OpenURL either
 * refuses at once, returning false and filling a WebError, or later emits finished with the body
 * and a WebError. Along the way StateChanged reports numbered steps, which the tests compare as
 * comma-joined histories. A TestPeer plays the server (answering, staying silent, closing at once,
 * trickling bytes or delaying). A frozen FakeClock lets the time-out tests move time by hand.
 * Covered are body framing, the request line sent, failures and their error numbers, time limits
 * and holding them, refusal while busy, restarting from the finished handler, and abort or
 * destruction.
 */
#include "fakeclock.h"
#include "net/webrequest.h"
#include "testpeer.h"

#include <QSignalSpy>
#include <QTest>

namespace
{
QString url(quint16 port, const QString& document = QStringLiteral("/rdp/test.php"))
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + document;
}

/// Every state the control reports, joined by ",".
class StateLog
{
public:
    // Each state is stored as decimal text, so a whole run compares as one string such as
    // "3,4,5,6".
    explicit StateLog(WebRequest& request)
    {
        QObject::connect(&request, &WebRequest::StateChanged, &request,
                         [this](qint16 state) { states.append(QString::number(state)); });
    }
    QString history() const { return states.join(QLatin1Char(',')); }
    QStringList states;
};

/// Starts a request and waits (in the test) for its end: the body, with the failure in error.
QString get(WebRequest& request, const QString& address, WebError* error = nullptr)
{
    // The spy exists before OpenURL, so an end signalled during or right after the call is not
    // missed.
    QSignalSpy finished(&request, &WebRequest::finished);
    WebError refused;
    // A refusal shows only in OpenURL's return value and no finished follows, so the helper
    // returns a marker text instead of waiting.
    if (!request.OpenURL(address, &refused)) {
        if (error)
            *error = refused;
        return QStringLiteral("(refused)");
    }
    // Thirty seconds of real time at most; "(no end)" turns a hang into a wrong body instead of a
    // blocked test.
    if (!finished.wait(30000))
        return QStringLiteral("(no end)");
    if (error)
        *error = finished.first().at(1).value<WebError>();
    return finished.first().at(0).toString();
}
} // namespace

class TestWebRequest : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void sendsOneGetThatAsksToClose();
    void refusedConnection();
    void peerClosesWithoutAnswer();
    void silentPeerTimesOut_data();
    void silentPeerTimesOut();
    void heldLimitsStandStill_data();
    void heldLimitsStandStill();
    void hostNameIsResolved();
    void badUrl_data();
    void badUrl();
    void secondRequestWhileOneRunsIsRefused();
    void requestStartedFromTheEndOfAnotherKeepsAnswersApart();
    void abortDropsTheRequest_data();
    void abortDropsTheRequest();

private:
    // Used by tests that need no control over time; the time-limit tests make their own frozen
    // FakeClock.
    FakeClock m_clock; // follows real time
};

void TestWebRequest::answers_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("history");

    // Every run that yields a body passes the same states and ends in 12, while a failed read ends
    // in 11 instead.
    const QString complete = QStringLiteral("3,4,5,6,7,8,9,10,12");
    const QString bad = QStringLiteral("3,4,5,6,7,8,9,10,11");
    // HTTP/1.0 without a length: the body runs until the peer closes and keeps its surrounding
    // spaces.
    QTest::newRow("ended by close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n  ok  ") << true << false
                                    << "  ok  " << 0 << complete;
    // Content-Length 3 takes "ok\n" and leaves "extra" unread while the peer stays connected, so
    // the length alone must end the request.
    QTest::newRow("content length, peer stays")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\nextra") << false << false
        << "ok\n"
        << 0 << complete;
    // The header name in lower case must still be recognised, and the byte-by-byte delivery makes
    // parsing resume across reads.
    QTest::newRow("content length, byte by byte")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 2\r\n\r\nok") << false << true << "ok"
        << 0 << complete;
    // Chunk size 13 hex is 19 bytes, all of "m1,LOKAAL12,geen,1\n". The second chunk carries an
    // extension to skip and holds 2 bytes, "#\n". The zero chunk is followed by a trailer line
    // that must be passed over.
    const QByteArray chunked(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "13\r\nm1,LOKAAL12,geen,1\n\r\n2;ext=1\r\n#\n\r\n0\r\nX-Trailer: 1\r\n\r\n");
    QTest::newRow("chunked, peer stays") << chunked << false << false << "m1,LOKAAL12,geen,1\n#\n"
                                         << 0 << complete;
    QTest::newRow("chunked, byte by byte") << chunked << false << true << "m1,LOKAAL12,geen,1\n#\n"
                                           << 0 << complete;
    // Header lines end in a bare line feed and the header ends at "\n\n"; this is accepted as
    // well.
    QTest::newRow("bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\nServer: x\n\nok") << true << false << "ok" << 0 << complete;
    // A 404 status still yields its body with error 0, because the status code does not count as a
    // failure.
    QTest::newRow("error page is an answer")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found") << true
        << false << "Not Found" << 0 << complete;
    // Length 10 but only 2 bytes before the close: the result is BadResponse and an empty body,
    // not the partial "ok".
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok")
                               << true << false << "" << int(WebError::BadResponse) << bad;
    // "zz" is no hex size, and the failure must come while the peer keeps the connection open.
    QTest::newRow("broken chunk size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n") << false
        << false << "" << int(WebError::BadResponse) << bad;
    QTest::newRow("chunks cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nok") << true
        << false << "" << int(WebError::BadResponse) << bad;
    // Text without an HTTP status line is BadResponse, and the history never reaches state 8.
    QTest::newRow("not http") << QByteArray("hello\r\n\r\nok") << true << false << ""
                              << int(WebError::BadResponse) << QStringLiteral("3,4,5,6,7,9,10,11");
    // A header that never ends before the close counts as NoResponse rather than BadResponse,
    // again without state 8.
    QTest::newRow("no header end")
        << QByteArray("HTTP/1.1 200 OK\r\n") << true << false << "" << int(WebError::NoResponse)
        << QStringLiteral("3,4,5,6,7,9,10,11");
}

void TestWebRequest::answers()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, close);
    QFETCH(bool, trickle);
    TestPeer peer(TestPeer::Answer, response);
    peer.closeAfterAnswer = close;
    peer.trickle = trickle;
    WebRequest request(m_clock);
    request.ReceiveTimeout = 5000; // a request that would not end fails instead of hanging
    StateLog log(request);
    WebError error;

    const QString body = get(request, url(peer.port()), &error);

    QTEST(body, "body");
    QTEST(error.number, "error");
    // An error carries a description exactly when its number is nonzero.
    QCOMPARE(error.description.isEmpty(), error.number == 0);
    QTEST(log.history(), "history");
    QVERIFY(!request.StillExecuting());
}

void TestWebRequest::sendsOneGetThatAsksToClose()
{
    TestPeer peer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nok");
    WebRequest request(m_clock);
    const QString document = QStringLiteral("/rdp/wppciptest.php?mac=00:11&name=a%20b%26c");

    QCOMPARE(get(request, url(peer.port(), document)), QStringLiteral("ok"));

    // The document goes out unchanged, percent escapes included, in an HTTP/1.1 request line;
    // QVERIFY2 prints what the peer received when the check fails.
    QVERIFY2(peer.request.startsWith(QByteArray("GET " + document.toLatin1() + " HTTP/1.1\r\n")),
             peer.request.constData());
    QVERIFY(peer.request.contains("\r\nConnection: close\r\n"));
    QVERIFY(peer.request.endsWith("\r\n\r\n"));
    QCOMPARE(request.Document(), document);
}

void TestWebRequest::refusedConnection()
{
    WebRequest request(m_clock);
    StateLog log(request);
    WebError error;

    QCOMPARE(get(request, url(closedPort()), &error), QString());

    QCOMPARE(error.number, int(WebError::CannotConnect));
    // A refused connection jumps from 3 straight to 9,10,11.
    QCOMPARE(log.history(), QStringLiteral("3,9,10,11"));
}

void TestWebRequest::peerClosesWithoutAnswer()
{
    TestPeer peer(TestPeer::CloseAtOnce);
    WebRequest request(m_clock);
    StateLog log(request);
    WebError error;

    QCOMPARE(get(request, url(peer.port()), &error), QString());

    QCOMPARE(error.number, int(WebError::NoResponse));
    QVERIFY2(log.history().startsWith(QStringLiteral("3,4,5")), qPrintable(log.history()));
    QVERIFY(log.history().endsWith(QStringLiteral("9,10,11")));
    // Although the connection opened, state 8 never appears when the peer closes without
    // answering.
    QVERIFY(!log.states.contains(QStringLiteral("8")));
}

namespace
{
// Which of the two descriptions comes back tells which limit ended the request.
const QString requestTooLong = QStringLiteral("De aanvraag duurde te lang (time-out).");
const QString peerTooSlow = QStringLiteral("De server antwoordde niet op tijd (time-out).");
} // namespace

void TestWebRequest::silentPeerTimesOut_data()
{
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("receiveTimeout");
    QTest::addColumn<QString>("description");
    // Both rows must end between 19000 and 21000 ms of clock time, so RequestTimeout counts in
    // seconds (20) and ReceiveTimeout in milliseconds (20000). A RequestTimeout of 0 leaves only
    // the receive limit.
    QTest::newRow("receive time-out") << 0 << 20000 << peerTooSlow;
    QTest::newRow("request time-out") << 20 << 600000 << requestTooLong;
}

void TestWebRequest::silentPeerTimesOut()
{
    QFETCH(int, requestTimeout);
    QFETCH(int, receiveTimeout);
    TestPeer peer(TestPeer::Silent);
    FakeClock clock;
    clock.freeze();
    WebRequest request(clock);
    request.RequestTimeout = requestTimeout;
    request.ReceiveTimeout = receiveTimeout;
    StateLog log(request);
    QSignalSpy finished(&request, &WebRequest::finished);
    QVERIFY(request.OpenURL(url(peer.port())));
    // Waiting for state 6 puts the request in its wait for the peer before any time passes.
    QTRY_COMPARE(log.history(), QStringLiteral("3,4,5,6"));

    clock.advance(19000);
    QVERIFY(!finished.wait(50));
    clock.advance(2000);

    QVERIFY(finished.wait(5000));
    const auto error = finished.first().at(1).value<WebError>();
    QCOMPARE(error.number, int(WebError::Timeout));
    QTEST(error.description, "description");
    // A time-out ends like the other failures, with 9,10,11.
    QCOMPARE(log.history(), QStringLiteral("3,4,5,6,9,10,11"));
    QVERIFY(!request.StillExecuting());
}

void TestWebRequest::heldLimitsStandStill_data()
{
    QTest::addColumn<bool>("heldFromTheStart");
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("receiveTimeout");
    QTest::addColumn<QString>("description");
    QTest::newRow("request limit held while it runs") << false << 20 << 600000 << requestTooLong;
    QTest::newRow("receive limit held while it runs") << false << 0 << 20000 << peerTooSlow;
    QTest::newRow("request limit started while held") << true << 20 << 600000 << requestTooLong;
    QTest::newRow("receive limit started while held") << true << 0 << 20000 << peerTooSlow;
}

// A question that stays open longer than the limits (the host key's first contact) does not
// cost the request that waits behind it; once released, the limit counts on from where it
// stood.
void TestWebRequest::heldLimitsStandStill()
{
    QFETCH(bool, heldFromTheStart);
    QFETCH(int, requestTimeout);
    QFETCH(int, receiveTimeout);
    TestPeer peer(TestPeer::Silent);
    FakeClock clock;
    clock.freeze();
    WebRequest request(clock);
    request.RequestTimeout = requestTimeout;
    request.ReceiveTimeout = receiveTimeout;
    StateLog log(request);
    QSignalSpy finished(&request, &WebRequest::finished);
    if (heldFromTheStart)
        request.holdLimits(true);
    QVERIFY(request.OpenURL(url(peer.port())));
    QTRY_COMPARE(log.history(), QStringLiteral("3,4,5,6"));
    clock.advance(5000);
    // This is the time the limit had already used before the hold; when held from the start, the
    // first 5000 ms do not count.
    const int counted = heldFromTheStart ? 0 : 5000;

    request.holdLimits(true);
    // Thirty minutes pass while held and must not end the request.
    clock.advance(30 * 60 * 1000);
    QVERIFY(!finished.wait(50));
    request.holdLimits(false);
    // Example: unheld at first, 5000 are counted and this adds 14000, which makes 19000 and no
    // end; the next 2000 make 21000, past 20000. Held from the start: 0 + 19000, then 21000.
    clock.advance(20000 - counted - 1000);
    QVERIFY(!finished.wait(50));
    clock.advance(2000);

    QVERIFY(finished.wait(5000));
    const auto error = finished.first().at(1).value<WebError>();
    QCOMPARE(error.number, int(WebError::Timeout));
    QTEST(error.description, "description");
}

void TestWebRequest::hostNameIsResolved()
{
    TestPeer peer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nok");
    WebRequest request(m_clock);
    StateLog log(request);

    const QString body =
        get(request, QStringLiteral("http://localhost:%1/rdp/test.php").arg(peer.port()));

    QCOMPARE(body, QStringLiteral("ok"));
    // A host name adds states 1 and 2 before 3, where a URL with an address begins.
    QCOMPARE(log.states.mid(0, 3), QStringList({"1", "2", "3"}));
    QVERIFY(log.history().endsWith(QStringLiteral("4,5,6,7,8,9,10,12")));
}

void TestWebRequest::badUrl_data()
{
    QTest::addColumn<QString>("address");
    // Each row must be refused at once with BadUrl.
    QTest::newRow("empty") << QString();
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/rdp/test.php");
    QTest::newRow("port not a number") << QStringLiteral("http://localhost:abc/rdp/test.php");
    QTest::newRow("empty port text") << QStringLiteral("http://localhost:/rdp/test.php");
    QTest::newRow("no host") << QStringLiteral("http:///rdp/test.php");
}

void TestWebRequest::badUrl()
{
    QFETCH(QString, address);
    WebRequest request(m_clock);
    StateLog log(request);
    WebError error;

    QSignalSpy finished(&request, &WebRequest::finished);

    QVERIFY(!request.OpenURL(address, &error));

    QCOMPARE(error.number, int(WebError::BadUrl));
    QVERIFY(!request.StillExecuting());
    // Waiting 20 ms shows that no state change and no finished follow a refused URL later.
    QTest::qWait(20);
    QCOMPARE(log.states, QStringList());
    QCOMPARE(finished.count(), 0);
}

void TestWebRequest::secondRequestWhileOneRunsIsRefused()
{
    TestPeer peer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nfirst");
    // The peer waits 300 ms before answering, so the first request is still running when the
    // second OpenURL comes.
    peer.delayMs = 300;
    WebRequest request(m_clock);
    StateLog log(request);
    QSignalSpy finished(&request, &WebRequest::finished);
    WebError first;
    QVERIFY(request.OpenURL(url(peer.port()), &first));
    QVERIFY(request.StillExecuting());

    WebError second;
    QVERIFY(!request.OpenURL(url(peer.port()), &second));

    QCOMPARE(second.number, int(WebError::StillExecuting));
    QVERIFY(!second.description.isEmpty());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("first"));
    // The refused second call left the running request alone.
    QCOMPARE(log.history(), QStringLiteral("3,4,5,6,7,8,9,10,12"));
}

void TestWebRequest::requestStartedFromTheEndOfAnotherKeepsAnswersApart()
{
    TestPeer firstPeer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nfirst");
    TestPeer secondPeer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nsecond");
    WebRequest request(m_clock);
    QStringList bodies;
    // The second OpenURL is called from inside the first finished handler. The bodies must then
    // arrive in order and apart, with the slot taking only the body argument.
    connect(&request, &WebRequest::finished, &request, [&](const QString& body) {
        bodies.append(body);
        if (bodies.size() == 1)
            QVERIFY(request.OpenURL(url(secondPeer.port())));
    });

    QVERIFY(request.OpenURL(url(firstPeer.port())));

    QTRY_COMPARE_WITH_TIMEOUT(bodies, QStringList({"first", "second"}), 10000);
}

// A cancel that cancels: the connection closes at once, and no end is reported.
void TestWebRequest::abortDropsTheRequest_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("abort") << false;
    QTest::newRow("destroyed") << true;
}

void TestWebRequest::abortDropsTheRequest()
{
    QFETCH(bool, destroy);
    TestPeer peer(TestPeer::Silent);
    // The request is held by unique_ptr, so the "destroyed" row can delete it while it runs.
    auto request = std::make_unique<WebRequest>(m_clock);
    QSignalSpy finished(request.get(), &WebRequest::finished);
    QVERIFY(request->OpenURL(url(peer.port())));
    // The request must have reached the peer, so the connection is open when it is dropped.
    QTRY_VERIFY(!peer.request.isEmpty());

    if (destroy)
        request.reset();
    else
        request->abort();

    // Both abort and destruction must close the connection from the client side once.
    QTRY_COMPARE_WITH_TIMEOUT(peer.closedByClient, 1, 5000);
    if (request) {
        QVERIFY(!request->StillExecuting());
        // Abort reports no end through finished.
        QCOMPARE(finished.count(), 0);
        // The control takes a new request at once.
        TestPeer next(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nok");
        QCOMPARE(get(*request, url(next.port())), QStringLiteral("ok"));
    }
}

QTEST_GUILESS_MAIN(TestWebRequest)
#include "tst_webrequest.moc"
