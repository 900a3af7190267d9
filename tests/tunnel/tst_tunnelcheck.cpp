/*
 * Tests the web and desktop checks of TunnelCheck with real collaborators: a PortState over the
 * platform TCP table, a SchoolChannel and an SshTunnel, with fake message boxes and a fake clock.
 * A local AnsweringPeer plays the server script behind the forward, so each case picks the reply
 * the check gets. Fixture::check turns a verdict into the boxes shown and the flow's go-on result.
 * The cases cover the accepted answers, refused and failed forwards, and the two port flags. They
 * also check that a cancelled or superseded check never delivers a verdict. Verdicts can arrive
 * later through the event loop, so the tests wait with qWaitFor or the QTRY macros.
 */
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "platform/tcptable.h"
#include "school/schoolchannel.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// Registers SshFailure as a metatype so a QTest data column can hold it in
// failedForwardNamesTheCause_data.
Q_DECLARE_METATYPE(SshFailure)

namespace
{

// Suffix that every expected warning box ends with; expectations are built as text + closing.
const QString closing =
    QStringLiteral("\r\n\r\nAls u het probleem niet kunt oplossen meld dit dan aan uw ict-er.");
// Expected verdict for any script answer the check does not accept as ok, as the data rows show.
const QString missingFiles =
    QStringLiteral("Kan wel contact krijgen met de school(web)server\r\nMaar niet alle "
                   "benodigde bestanden zijn aanwezig op de server.");

/// A web server on 127.0.0.1 that answers every request with one body and closes.
class AnsweringPeer : public QTcpServer
{
public:
    // The lambda captures body by value, so every later connection still has the reply after the
    // constructor returns.
    explicit AnsweringPeer(const QByteArray& body)
    {
        connect(this, &QTcpServer::newConnection, this, [this, body] {
            // Takes every pending connection in one slot call, because several may be queued
            // before it runs; requests counts accepted connections.
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++requests;
                connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                    // Answers only when one read chunk holds the blank line that ends the headers;
                    // the bytes read before that are discarded.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // Content-Length comes from body.size(), so the "empty" row gets a valid reply
                    // of length 0 with no body.
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        // Listens on a port the OS picks; tests read it back with serverPort().
        listen(QHostAddress::LocalHost);
    }
    // Accepted connections; 0 proves the check stopped before making any request.
    int requests = 0;
};

// Gets a port from the OS and frees it again when probe is destroyed on return. Nothing reserves
// it afterwards, which is why tests also use it as a port where nobody listens.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

/// The check with real parts: the forward component (listening, without a server behind
/// it), the socket window and the request channel.
struct Fixture {
    // Debug mode makes the check also show diagnostic boxes with BoxIcon::None, which several
    // tests search for.
    Fixture() { shell.debugmode = true; }
    /// The check as the connect flow uses it: the verdict's message is shown, and "" comes
    /// back when the flow goes on.
    QString check(const QString& kind)
    {
        // Any kind other than "rdp" runs the web check.
        const QString verdict =
            kind == QLatin1String("rdp") ? tunnelCheck.CheckDesktopTunnel() : webVerdict();
        const VerdictMessage message = MessageForVerdict(verdict);
        // A Notice goes to an information box. A Problem goes through Shell::ShowProblem, which
        // the expectations record as a warning box with closing appended.
        if (message.kind == VerdictMessage::Kind::Notice)
            boxes.tell(message.text, QStringLiteral("Werkplekpoort"), BoxIcon::Information);
        else if (message.kind == VerdictMessage::Kind::Problem)
            shell.ShowProblem(message.text);
        // On go-on the result is "", otherwise the raw verdict: for "off,Onderhoud" the check
        // returns the whole answer while only "Onderhoud" is shown.
        return message.goOn ? QString() : verdict;
    }
    QString webVerdict()
    {
        // The web check reports through a callback that may run later from the event loop; the
        // optional tells "no verdict yet" apart from the empty verdict "".
        std::optional<QString> verdict;
        tunnelCheck.CheckWebTunnel([&](const QString& text) { verdict = text; });
        // Runs the event loop for up to 30 s; on timeout a marker string comes back that fails any
        // comparison.
        if (!QTest::qWaitFor([&] { return verdict.has_value(); }, 30000))
            return QStringLiteral("(no verdict)");
        return *verdict;
    }
    // Texts of the recorded boxes with this icon, in the order shown.
    QStringList shown(BoxIcon icon) const
    {
        QStringList texts;
        for (const auto& box : boxes.boxes) {
            if (box.icon == icon)
                texts << box.text;
        }
        return texts;
    }

    // Members are built in declaration order. So data exists before its paths are taken, table
    // before sockets, and every reference that tunnelCheck takes is already constructed.
    QTemporaryDir data;
    FakeMessageBoxes boxes;
    FakeClock clock;
    Shell shell{boxes, clock};
    std::unique_ptr<TcpTable> table = createTcpTable();
    PortState sockets{shell, *table};
    SchoolChannel channel{shell};
    // The known_hosts file sits in a fresh temporary directory, so each fixture starts with no
    // stored host keys.
    SshTunnel webTunnel{data.filePath(QStringLiteral("known_hosts"))};
    QString altPath;
    QString errorFile = data.filePath(QStringLiteral("Laatste foutmelding.xml"));
    TunnelCheck tunnelCheck{shell, webTunnel, sockets, channel, altPath, errorFile};
};

} // namespace

class tst_TunnelCheck : public QObject
{
    Q_OBJECT
private slots:
    // Columns: the body the peer serves, the expected check result, the one expected warning
    // (empty for none) and the expected notice text.
    void answersOfTheTestScript_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("notice");
        QTest::newRow("ok") << QByteArray("ok") << ""
                            << ""
                            << "";
        // Per these rows, blanks around ok are accepted, while a trailing line feed or capitals
        // turn the answer into the missing-files verdict.
        QTest::newRow("ok between blanks") << QByteArray("  ok ") << ""
                                           << ""
                                           << "";
        QTest::newRow("ok with line feed")
            << QByteArray("ok\n") << missingFiles << missingFiles + closing << "";
        QTest::newRow("OK in capitals")
            << QByteArray("OK") << missingFiles << missingFiles + closing << "";
        QTest::newRow("err") << QByteArray("err,disk") << missingFiles << missingFiles + closing
                             << "";
        QTest::newRow("empty") << QByteArray() << missingFiles << missingFiles + closing << "";
        // An off answer stops the flow: the verdict is the whole answer and the warning is the
        // text after the comma.
        QTest::newRow("off with text") << QByteArray("off,Onderhoud") << "off,Onderhoud"
                                       << "Onderhoud"
                                       << "";
        // A bare off gets a default text, which goes into both the verdict and the warning.
        QTest::newRow("off alone")
            << QByteArray("off") << "off,De werkplekpoort op deze vestiging is uitgeschakeld."
            << "De werkplekpoort op deze vestiging is uitgeschakeld."
            << "";
        // A msg answer lets the flow go on (verdict "") and shows its text as a notice.
        QTest::newRow("msg with text") << QByteArray("msg,Let op") << ""
                                       << ""
                                       << "Let op";
        QTest::newRow("msg alone") << QByteArray("msg") << ""
                                   << ""
                                   << "";
    }
    // Each row makes exactly one request through a listening forward and compares the verdict,
    // warnings and notices.
    void answersOfTheTestScript()
    {
        QFETCH(QByteArray, answer);
        AnsweringPeer peer(answer);
        Fixture f;
        // The forward only has to listen. The check sends its request to PHPpoort, which here is
        // the peer, so no SSH server is involved.
        QVERIFY(f.webTunnel.StartListening(freePort()));
        f.sockets.PHPpoort = peer.serverPort();
        // Stands in for the TCP table's report; the later tests show the check needs both this
        // flag and a listening forward.
        f.sockets.phpPortActive = true;

        // QTEST compares the result with the row's "verdict" column.
        QTEST(f.check(QStringLiteral("php")), "verdict");
        QCOMPARE(peer.requests, 1);
        QFETCH(QString, warning);
        QFETCH(QString, notice);
        QCOMPARE(f.shown(BoxIcon::Warning),
                 warning.isEmpty() ? QStringList() : QStringList{warning});
        // Every msg row expects exactly one information box; for bare msg that box has an empty
        // text, because notice is "".
        const bool isNotice = answer.startsWith("msg");
        QCOMPARE(f.shown(BoxIcon::Information), isNotice ? QStringList{notice} : QStringList());
        // Stops the forward, allowing it up to 1000 ms.
        f.webTunnel.CloseAll(1000);
    }

    // With nobody listening at PHPpoort the connection is refused, and the check returns a
    // non-empty verdict that stops the flow.
    void refusedAtOnceIsTheFirewallMessage()
    {
        Fixture f;
        QVERIFY(f.webTunnel.StartListening(freePort()));
        f.sockets.PHPpoort = freePort(); // nobody listens there
        f.sockets.phpPortActive = true;
        QVERIFY(!f.check(QStringLiteral("php")).isEmpty());
        // The refusal is recorded in the channel's Inet1 tag, checked here by its prefix only.
        QVERIFY(f.channel.Inet1.Tag.startsWith(QLatin1String("3,9")));
        QCOMPARE(f.shown(BoxIcon::Warning),
                 QStringList{QStringLiteral("Kan geen verbinding maken met internet.\r\nWellicht "
                                            "wordt de werkplekpoort geblokkeerd wordt door de "
                                            "windows firewall.") +
                             closing});
        f.webTunnel.CloseAll(1000);
    }

    // The forward is never started, so the check fails before any request and writes the error
    // file.
    void forwardNotListeningWritesTheErrorFileAndMakesNoRequest()
    {
        AnsweringPeer peer("ok");
        Fixture f;
        f.sockets.PHPpoort = peer.serverPort();
        f.sockets.phpPortActive = true; // the table may say so, the component decides
        QCOMPARE(f.check(QStringLiteral("php")), TunnelFailureText());
        QCOMPARE(peer.requests, 0);
        QVERIFY(QFile::exists(f.errorFile));
        QCOMPARE(f.shown(BoxIcon::Warning), QStringList{TunnelFailureText() + closing});
    }

    // The forward listens but the flag says the table lacks it, so the check fails without
    // contacting the peer.
    void listeningComponentButNotInTheTableMakesNoRequest()
    {
        AnsweringPeer peer("ok");
        Fixture f;
        QVERIFY(f.webTunnel.StartListening(freePort()));
        f.sockets.PHPpoort = peer.serverPort();
        f.sockets.phpPortActive = false;
        QCOMPARE(f.check(QStringLiteral("php")), TunnelFailureText());
        QCOMPARE(peer.requests, 0);
        // With debug mode on, an unmarked box reports that the tunnel is unavailable.
        QVERIFY(std::any_of(f.boxes.boxes.cbegin(), f.boxes.boxes.cend(), [](const auto& b) {
            return b.icon == BoxIcon::None &&
                   b.text.endsWith(QLatin1String("Tunnel naar de server NIET beschikbaar."));
        }));
        f.webTunnel.CloseAll(1000);
    }

    // No forward is started: the desktop verdict depends on pcPortActive alone.
    void desktopCheckReadsOnlyTheFlag()
    {
        Fixture f;
        f.sockets.pcPortActive = true;
        QCOMPARE(f.check(QStringLiteral("rdp")), QString());
        // A passing desktop check shows no box at all, not even a debug one.
        QVERIFY(f.boxes.boxes.isEmpty());
        f.sockets.pcPortActive = false;
        QCOMPARE(f.check(QStringLiteral("rdp")), TunnelFailureText());
        QCOMPARE(f.shown(BoxIcon::Warning), QStringList{TunnelFailureText() + closing});
    }

    // A request through the forward that gets nothing back names why, when that is known.
    void failedForwardNamesTheCause_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<SshFailure>("cause");
        // The .invalid top-level domain is reserved and never resolves.
        QTest::newRow("unknown name") << "werkplekpoort-test.invalid" << SshFailure::NameNotFound;
        QTest::newRow("nothing listens") << "closed" << SshFailure::NoListener;
        QTest::newRow("request time limit") << "silent" << SshFailure::NoAnswer;
        // An empty host is expected to be reported as SshFailure::Other.
        QTest::newRow("no server given") << "" << SshFailure::Other;
    }
    void failedForwardNamesTheCause()
    {
        QFETCH(QString, server);
        QFETCH(SshFailure, cause);
        QTcpServer silent; // takes the SSH connection and never says a word
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Fixture f;
        f.webTunnel.SetServerHost(server == QLatin1String("closed") ||
                                          server == QLatin1String("silent")
                                      ? QStringLiteral("127.0.0.1")
                                      : server);
        // "closed" gets a fresh free port where nothing listens.
        f.webTunnel.SetServerPort(server == QLatin1String("silent") ? silent.serverPort()
                                                                    : freePort());
        f.webTunnel.SetLogin(QStringLiteral("rdpuser"));
        f.webTunnel.SetPassword(QStringLiteral("geheim"));
        f.webTunnel.SetTargetHost(QStringLiteral("localhost"));
        f.webTunnel.SetTargetPort(80);
        f.sockets.PHPpoort = freePort();
        f.sockets.phpPortActive = true;
        // Here the forward itself listens at PHPpoort, so the check's request goes through SSH
        // toward the unreachable server.
        QVERIFY(f.webTunnel.StartListening(f.sockets.PHPpoort));
        // The smallest request timeout, so the silent row ends quickly.
        f.channel.Inet1.RequestTimeout = 1;

        // The expected verdict is built from the same line function. When the line is empty, the
        // verdict is the failure text alone; otherwise it is the line, a blank line, then the
        // failure text.
        const QString line =
            SshFailureLine(cause, f.webTunnel.ServerHost(), f.webTunnel.ServerPort());
        // The cause names the server and its port.
        if (!line.isEmpty()) {
            QVERIFY2(line.contains(f.webTunnel.ServerHost()) &&
                         line.contains(QStringLiteral("poort %1").arg(f.webTunnel.ServerPort())),
                     qPrintable(line));
        }
        const QString verdict = line.isEmpty()
                                    ? TunnelFailureText()
                                    : line + QStringLiteral("\r\n\r\n") + TunnelFailureText();
        QCOMPARE(f.check(QStringLiteral("php")), verdict);
        // The check keeps the cause it gave, and webFailure returns it.
        QCOMPARE(f.tunnelCheck.webFailure(), cause);
        QCOMPARE(f.shown(BoxIcon::Warning), QStringList{verdict + closing});
        // Debug mode says why it had no contact, and guesses at the password no more.
        const QStringList debugLines = f.shown(BoxIcon::None);
        QVERIFY(std::any_of(debugLines.cbegin(), debugLines.cend(), [&](const QString& text) {
            return text.contains(QLatin1String("Kan geen contact krijgen")) &&
                   text.endsWith(line.isEmpty() ? QStringLiteral("niet bereikbaar is.") : line);
        }));
        QVERIFY(!debugLines.join(QLatin1Char('|')).contains(QLatin1String("wachtwoord")));
        f.webTunnel.CloseAll(1000);
    }

    // The verdict of a check that was cancelled or started over dies with it, also when it
    // already waits in the event queue: the new check hears its own verdict only.
    void lateVerdictDiesWithItsCheck_data()
    {
        // queued: the port flag is off, so the first verdict is queued at once. Otherwise the
        // first request reaches the silent listener and hangs. cancel: call cancel() before
        // starting the second check.
        QTest::addColumn<bool>("queued");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("queued verdict, cancel, new check") << true << true;
        QTest::newRow("queued verdict, new check") << true << false;
        QTest::newRow("request, cancel, new check") << false << true;
        QTest::newRow("request, new check") << false << false;
    }
    void lateVerdictDiesWithItsCheck()
    {
        QFETCH(bool, queued);
        QFETCH(bool, cancel);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        AnsweringPeer peer("ok");
        Fixture f;
        QVERIFY(f.webTunnel.StartListening(freePort()));
        // Not in the table: the first check's verdict is queued at once.
        f.sockets.phpPortActive = !queued;
        f.sockets.PHPpoort = silent.serverPort();
        QStringList verdicts;
        f.tunnelCheck.CheckWebTunnel(
            [&](const QString& verdict) { verdicts << QStringLiteral("first: ") + verdict; });
        // Waits until the first request is really in flight before the second check starts.
        if (!queued)
            QTRY_VERIFY(silent.hasPendingConnections());

        if (cancel)
            f.tunnelCheck.cancel();
        // Sets things up so the second check can pass against the peer.
        f.sockets.phpPortActive = true;
        f.sockets.PHPpoort = peer.serverPort();
        f.tunnelCheck.CheckWebTunnel(
            [&](const QString& verdict) { verdicts << QStringLiteral("second: ") + verdict; });

        // After the first verdict, 50 ms more gives a stale first verdict time to arrive; only the
        // second's "" may be recorded.
        QTRY_VERIFY(!verdicts.isEmpty());
        QTest::qWait(50);
        QCOMPARE(verdicts, QStringList{QStringLiteral("second: ")});
        // Exactly one request, and it went to the peer, not a second one for the first check.
        QCOMPARE(peer.requests, 1);
        // The first check's request is gone from the channel whether or not cancel was called.
        QVERIFY(!f.channel.Inet1.StillExecuting());
        f.webTunnel.CloseAll(1000);
    }

    // A flow may start the next check from the verdict of the last one.
    void newCheckFromTheVerdict()
    {
        AnsweringPeer peer("ok");
        Fixture f;
        QVERIFY(f.webTunnel.StartListening(freePort()));
        f.sockets.PHPpoort = peer.serverPort();
        QStringList verdicts;
        // The port flag is not set before the first check, whose expected verdict is the failure
        // text. The callback sets the flag and starts the second check from inside the first's
        // verdict.
        f.tunnelCheck.CheckWebTunnel([&](const QString& verdict) {
            verdicts << QStringLiteral("first: ") + verdict;
            f.sockets.phpPortActive = true;
            f.tunnelCheck.CheckWebTunnel(
                [&](const QString& next) { verdicts << QStringLiteral("second: ") + next; });
        });

        QTRY_COMPARE(verdicts.size(), 2);
        QCOMPARE(verdicts, (QStringList{QStringLiteral("first: ") + TunnelFailureText(),
                                        QStringLiteral("second: ")}));
        // Only the second check reaches the peer.
        QCOMPARE(peer.requests, 1);
        f.webTunnel.CloseAll(1000);
    }

    // A cancelled check drops its request at once and gives no verdict.
    void cancelDropsTheRequest()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Fixture f;
        QVERIFY(f.webTunnel.StartListening(freePort()) != 0);
        f.sockets.PHPpoort = silent.serverPort();
        f.sockets.phpPortActive = true;
        bool told = false;
        f.tunnelCheck.CheckWebTunnel([&](const QString&) { told = true; });
        // Waits until the request's connection reaches the silent listener, so cancel has a live
        // request to drop.
        QTRY_VERIFY(silent.hasPendingConnections());
        QTcpSocket* peer = silent.nextPendingConnection();

        f.tunnelCheck.cancel();

        // The dropped request closes its connection, which the listener's socket sees as
        // unconnected.
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!f.channel.Inet1.StillExecuting());
        // Waits 100 ms so a late callback would have had time to run.
        QTest::qWait(100);
        QVERIFY(!told);
        f.webTunnel.CloseAll(1000);
    }
};

// QTEST_MAIN creates the application and runs the slots; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tst_TunnelCheck)
#include "tst_tunnelcheck.moc"
