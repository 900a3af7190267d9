/*
 * Runs WebRequest against a local TestPeer and checks three things: the body OpenURL returns, the
 * WebError it fills in, and the StateChanged numbers a StateLog collects on the way. Table rows
 * give the peer raw HTTP bytes, and vary whether it closes after answering and whether it writes
 * byte by byte. Other tests cover a refused connection, a peer that closes at once, a silent peer,
 * and time limits that pause while a FakeMessageBoxes box is open. The rest cover name lookup,
 * rejected addresses, and timers or signal handlers that call back into the same request, or
 * delete it, while OpenURL waits.
 */
#include "fakemessageboxes.h"
#include "platform/webrequest.h"
#include "testpeer.h"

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
    // The request is the connection's context, so the connection ends when the request is
    // destroyed. The lambda captures this, so the log must not be destroyed before the request
    // while the request can still emit.
    explicit StateLog(WebRequest& request)
    {
        QObject::connect(&request, &WebRequest::StateChanged, &request,
                         [this](qint16 state) { states.append(QString::number(state)); });
    }
    // Gives states 3, 9, 10 and 11 as "3,9,10,11", the form the tables compare against.
    QString history() const { return states.join(QLatin1Char(',')); }
    // Public so tests can check slices or single entries, such as the absence of "8".
    QStringList states;
};
} // namespace

// Each private slot is a test run by QTEST_GUILESS_MAIN. A slot named X_data supplies the rows for
// slot X, which reads them with QFETCH or QTEST.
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
    void timeLimitsStandStillWhileABoxIsOpen_data();
    void timeLimitsStandStillWhileABoxIsOpen();
    void hostNameIsResolved();
    void badUrl_data();
    void badUrl();
    void eventsRunWhileWaiting();
    void requestStartedJustAfterAnotherKeepsAnswersApart();
    void destroyedWhileWaiting();
};

void TestWebRequest::answers_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("history");

    // Rows that succeed expect this sequence ending in 12. Rows that get an answer but fail expect
    // the same steps ending in 11.
    const QString complete = QStringLiteral("3,4,5,6,7,8,9,10,12");
    const QString bad = QStringLiteral("3,4,5,6,7,8,9,10,11");
    // HTTP/1.0 with no length, so the body runs until the peer closes. The blanks around ok must
    // survive, which shows the body is not trimmed.
    QTest::newRow("ended by close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n  ok  ") << true << false
                                    << "  ok  " << 0 << complete;
    // The peer keeps the connection open, so Content-Length alone must end the read. Of
    // "ok\nextra" only the first 3 bytes, "ok\n", belong to the body.
    QTest::newRow("content length, peer stays")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\nextra") << false << false
        << "ok\n"
        << 0 << complete;
    // The header name is in lower case and arrives one byte per write. The length header must be
    // matched without regard to case, and the reader must gather the bytes over many reads.
    QTest::newRow("content length, byte by byte")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 2\r\n\r\nok") << false << true << "ok"
        << 0 << complete;
    // Chunk sizes are hex: 13 is 19 bytes, exactly "m1,LOKAAL12,geen,1\n". The next chunk, 2
    // bytes, carries a ";ext=1" extension that must be skipped. The 0 chunk ends the body, and the
    // trailer line after it is not part of the body.
    const QByteArray chunked(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "13\r\nm1,LOKAAL12,geen,1\n\r\n2;ext=1\r\n#\n\r\n0\r\nX-Trailer: 1\r\n\r\n");
    // The expected body is the two chunk payloads joined: 19 bytes, then "#\n".
    QTest::newRow("chunked, peer stays") << chunked << false << false << "m1,LOKAAL12,geen,1\n#\n"
                                         << 0 << complete;
    QTest::newRow("chunked, byte by byte") << chunked << false << true << "m1,LOKAAL12,geen,1\n#\n"
                                           << 0 << complete;
    // Bare line feeds must still end the header at the empty line.
    QTest::newRow("bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\nServer: x\n\nok") << true << false << "ok" << 0 << complete;
    // A 404 status is not an error here: the page text comes back with error 0.
    QTest::newRow("error page is an answer")
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found") << true
        << false << "Not Found" << 0 << complete;
    // Content-Length promises 10 bytes, but only 2 arrive before the close. The partial "ok" is
    // dropped: the body is empty and the error is BadResponse.
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok")
                               << true << false << "" << int(WebError::BadResponse) << bad;
    // "zz" is not a hex size. The request fails on parsing, even though the peer stays open.
    QTest::newRow("broken chunk size")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n") << false
        << false << "" << int(WebError::BadResponse) << bad;
    // The chunk announces 5 bytes, only 2 arrive, and then the peer closes.
    QTest::newRow("chunks cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nok") << true
        << false << "" << int(WebError::BadResponse) << bad;
    // With no HTTP status line, the history lacks 8, which appears in every row whose status line
    // is valid.
    QTest::newRow("not http") << QByteArray("hello\r\n\r\nok") << true << false << ""
                              << int(WebError::BadResponse) << QStringLiteral("3,4,5,6,7,9,10,11");
    // The peer closes before the header ends. The error is NoResponse rather than BadResponse, and
    // 8 again never appears.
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
    WebRequest request;
    request.ReceiveTimeout = 5000; // a request that would not end fails instead of hanging
    StateLog log(request);
    WebError error;

    const QString body = request.OpenURL(url(peer.port()), &error);

    QTEST(body, "body");
    QTEST(error.number, "error");
    // A description must be present exactly when the error number is not 0.
    QCOMPARE(error.description.isEmpty(), error.number == 0);
    QTEST(log.history(), "history");
    // Once OpenURL has returned, the request must no longer report itself as running.
    QVERIFY(!request.StillExecuting());
}

void TestWebRequest::sendsOneGetThatAsksToClose()
{
    TestPeer peer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nok");
    WebRequest request;
    // The query carries %20 and %26 escapes. They must reach the peer byte for byte, neither
    // decoded nor encoded again.
    const QString document = QStringLiteral("/rdp/wppciptest.php?mac=00:11&name=a%20b%26c");

    QCOMPARE(request.OpenURL(url(peer.port(), document)), QStringLiteral("ok"));

    // The request line says HTTP/1.1 even though the peer answers in 1.0. On failure, the message
    // shows what the peer actually received.
    QVERIFY2(peer.request.startsWith(QByteArray("GET " + document.toLatin1() + " HTTP/1.1\r\n")),
             peer.request.constData());
    QVERIFY(peer.request.contains("\r\nConnection: close\r\n"));
    // The request ends with an empty line and has no body, as a GET should.
    QVERIFY(peer.request.endsWith("\r\n\r\n"));
    // Document() returns the path with its query, as given.
    QCOMPARE(request.Document(), document);
}

void TestWebRequest::refusedConnection()
{
    WebRequest request;
    StateLog log(request);
    WebError error;

    // The expected history goes from 3 straight to 9, 10 and 11, skipping every state a connected
    // request passes through.
    QCOMPARE(request.OpenURL(url(closedPort()), &error), QString());

    QCOMPARE(error.number, int(WebError::CannotConnect));
    QCOMPARE(log.history(), QStringLiteral("3,9,10,11"));
}

void TestWebRequest::peerClosesWithoutAnswer()
{
    TestPeer peer(TestPeer::CloseAtOnce);
    WebRequest request;
    StateLog log(request);
    WebError error;

    // The peer accepts the connection and closes it without writing anything.
    QCOMPARE(request.OpenURL(url(peer.port()), &error), QString());

    QCOMPARE(error.number, int(WebError::NoResponse));
    // Only the start and the end of the history are fixed, because the states in between may vary
    // with timing. The absence of 8 is checked separately.
    QVERIFY2(log.history().startsWith(QStringLiteral("3,4,5")), qPrintable(log.history()));
    QVERIFY(log.history().endsWith(QStringLiteral("9,10,11")));
    QVERIFY(!log.states.contains(QStringLiteral("8")));
}

void TestWebRequest::silentPeerTimesOut_data()
{
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("receiveTimeout");
    // A request limit of 0 leaves only the 200 ms receive limit to fire.
    QTest::newRow("receive time-out") << 0 << 200;
    // A request limit of 1 with a receive limit of 60000: here the request limit must be the one
    // that ends the call.
    QTest::newRow("request time-out") << 1 << 60000;
}

void TestWebRequest::silentPeerTimesOut()
{
    QFETCH(int, requestTimeout);
    QFETCH(int, receiveTimeout);
    TestPeer peer(TestPeer::Silent);
    WebRequest request;
    request.RequestTimeout = requestTimeout;
    request.ReceiveTimeout = receiveTimeout;
    StateLog log(request);
    WebError error;

    QCOMPARE(request.OpenURL(url(peer.port()), &error), QString());

    QCOMPARE(error.number, int(WebError::Timeout));
    // Both limits stop the request at the same point, after 6, and give the same failing end.
    QCOMPARE(log.history(), QStringLiteral("3,4,5,6,9,10,11"));
    QVERIFY(!request.StillExecuting());
}

void TestWebRequest::timeLimitsStandStillWhileABoxIsOpen_data()
{
    QTest::addColumn<int>("requestTimeout");
    QTest::addColumn<int>("receiveTimeout");
    QTest::newRow("request time-out") << 1 << 60000;
    QTest::newRow("receive time-out") << 0 << 300;
}

// A question that stays open longer than the limits (the host key's first contact) does
// not cost the request that waits behind it.
void TestWebRequest::timeLimitsStandStillWhileABoxIsOpen()
{
    QFETCH(int, requestTimeout);
    QFETCH(int, receiveTimeout);
    TestPeer peer(TestPeer::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The peer waits 1.5 s before answering, longer than either limit in the rows. The call
    // succeeds only if the time the box is open does not count.
    peer.delayMs = 1500;
    WebRequest request;
    request.RequestTimeout = requestTimeout;
    request.ReceiveTimeout = receiveTimeout;
    FakeMessageBoxes boxes;
    // onShow spins the event loop for 2 s inside show(), which keeps the box open while OpenURL is
    // still waiting.
    boxes.onShow = [](const FakeMessageBoxes::Box&) { QTest::qWait(2000); };
    // The timer fires only while events run, so it fires inside OpenURL's own wait, 100 ms into
    // the request.
    QTimer::singleShot(100, [&] {
        boxes.show(QStringLiteral("Vertrouwt u deze server?"), QStringLiteral("Werkplekpoort"),
                   BoxIcon::Question, BoxButtons::YesNoDefaultNo);
    });
    WebError error;
    QCOMPARE(request.OpenURL(url(peer.port()), &error), QStringLiteral("ok"));
    QCOMPARE(error.number, int(WebError::None));

    // Once the box is closed, the limit counts again.
    TestPeer silent(TestPeer::Silent);
    // The same limits, with no box open, now end the call with Timeout, so the pause was tied to
    // the box.
    QCOMPARE(request.OpenURL(url(silent.port()), &error), QString());
    QCOMPARE(error.number, int(WebError::Timeout));
}

void TestWebRequest::hostNameIsResolved()
{
    TestPeer peer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nok");
    WebRequest request;
    StateLog log(request);

    const QString body =
        request.OpenURL(QStringLiteral("http://localhost:%1/rdp/test.php").arg(peer.port()));

    QCOMPARE(body, QStringLiteral("ok"));
    // A host name adds states 1 and 2 before 3. The literal-address tests above start at 3.
    QCOMPARE(log.states.mid(0, 3), QStringList({"1", "2", "3"}));
    // After the lookup, the history matches the full success sequence.
    QVERIFY(log.history().endsWith(QStringLiteral("4,5,6,7,8,9,10,12")));
}

void TestWebRequest::badUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/rdp/test.php");
    // A port written in letters must be refused, not read as 0.
    QTest::newRow("port not a number") << QStringLiteral("http://localhost:abc/rdp/test.php");
    // A colon with nothing after it is refused, rather than falling back to a default port.
    QTest::newRow("empty port text") << QStringLiteral("http://localhost:/rdp/test.php");
    QTest::newRow("no host") << QStringLiteral("http:///rdp/test.php");
}

void TestWebRequest::badUrl()
{
    QFETCH(QString, address);
    WebRequest request;
    StateLog log(request);
    WebError error;

    QCOMPARE(request.OpenURL(address, &error), QString());

    QCOMPARE(error.number, int(WebError::BadUrl));
    // The address is refused before any step, so not one state is emitted.
    QCOMPARE(log.states, QStringList());
}

void TestWebRequest::eventsRunWhileWaiting()
{
    TestPeer peer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nfirst");
    // The 300 ms delay keeps the first request running when the 50 ms timer fires.
    peer.delayMs = 300;
    WebRequest request;
    StateLog log(request);
    bool timerRan = false;
    bool executingSeen = false;
    bool waitEndedAfterRequest = false;
    WebError second;
    QString secondBody = QStringLiteral("untouched");

    // Runs inside the first OpenURL's wait. The first request must be seen as running, and a
    // second call must be refused with StillExecuting. WaitWhileExecuting, nested inside the outer
    // wait, must then return only once the first request is done.
    QTimer::singleShot(50, &request, [&] {
        timerRan = true;
        executingSeen = request.StillExecuting();
        secondBody = request.OpenURL(url(peer.port()), &second);
        request.WaitWhileExecuting();
        waitEndedAfterRequest = !request.StillExecuting();
    });
    WebError first;
    const QString body = request.OpenURL(url(peer.port()), &first);

    QCOMPARE(body, QStringLiteral("first"));
    QCOMPARE(first.number, 0);
    QVERIFY(timerRan);
    QVERIFY(executingSeen);
    QCOMPARE(second.number, int(WebError::StillExecuting));
    QVERIFY(!second.description.isEmpty());
    // The refused call returns an empty body, overwriting "untouched".
    QCOMPARE(secondBody, QString());
    // The refused second call left the running request alone.
    QCOMPARE(log.history(), QStringLiteral("3,4,5,6,7,8,9,10,12"));
    // WaitWhileExecuting returned only after the first request had ended.
    QVERIFY(waitEndedAfterRequest);
}

void TestWebRequest::requestStartedJustAfterAnotherKeepsAnswersApart()
{
    TestPeer firstPeer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nfirst");
    TestPeer secondPeer(TestPeer::Answer, "HTTP/1.0 200 OK\r\n\r\nsecond");
    WebRequest request;
    QString secondBody;
    // Runs after the first request has ended but before its OpenURL has returned.
    bool started = false;
    // requestFinished is emitted while the first OpenURL is still on the stack. The flag stops the
    // second request's own requestFinished from starting a third.
    connect(&request, &WebRequest::requestFinished, &request, [&] {
        if (started)
            return;
        started = true;
        secondBody = request.OpenURL(url(secondPeer.port()));
    });

    const QString firstBody = request.OpenURL(url(firstPeer.port()));

    QCOMPARE(secondBody, QStringLiteral("second"));
    // Each call returns its own peer's body, even though the second ran to completion inside the
    // first.
    QCOMPARE(firstBody, QStringLiteral("first"));
}

void TestWebRequest::destroyedWhileWaiting()
{
    TestPeer peer(TestPeer::Silent);
    auto* request = new WebRequest;
    // The request is deleted from a timer while OpenURL waits on a silent peer, with the request
    // itself as the timer's context.
    QTimer::singleShot(50, request, [request] { delete request; });
    WebError error;

    // The call must still return after its object is gone: empty, with NoResponse in the caller's
    // WebError.
    QCOMPARE(request->OpenURL(url(peer.port()), &error), QString());

    QCOMPARE(error.number, int(WebError::NoResponse));
}

// A QCoreApplication event loop is enough for the sockets and timers, since no widget is used.
QTEST_GUILESS_MAIN(TestWebRequest)
#include "tst_webrequest.moc"
