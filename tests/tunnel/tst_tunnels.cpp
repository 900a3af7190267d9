#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "platform/tcptable.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "sshtestsupport.h"
#include "tunnel/forwardopener.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnels.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_Tunnels : public QObject
{
    Q_OBJECT

private slots:

    // These two tests build their own Tunnels and use no server started by initTestCase.
    void stopOfNeverStartedForwards();
    void emptyServerPortDoesNotConnect();

    void initTestCase();
    void webTunnelReachesTheServersWebPages();
    void secondOpenMovesToTheNewPort();
    void desktopTunnelFollowsTheLatestAddress();
    void loginIsRdpuser();
    void shutdownStopsBothForwards();
    void questionGoesBackToTheForwardThatAsked_data();
    void questionGoesBackToTheForwardThatAsked();
    void cleanupTestCase();

private:
    // One recorded host-key question: the forward that asked and the question text.
    struct Question {
        Tunnels::Forward tunnel;
        QString text;
    };
    QByteArray fetch(quint16 port, const QString& path);
    /// Records the questions of tunnels and answers each with trust.
    void answerQuestions(Tunnels& tunnels, bool trust);
    /// Opens a forward as the roads do: a listening one is stopped and started again on the
    /// port after a pause. True when the TCP table then shows it listening.
    bool open(Tunnels::Forward forward, quint16 port, const QString& ip = QString());

    // m_shell takes m_boxes and m_clock, which are declared above it and so are constructed first.
    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    Shell m_shell{m_boxes, m_clock};
    QTemporaryDir m_dataDir;
    // Default values until initTestCase fills them in; m_tunnels is created from them afterwards.
    ConnectValues m_current;
    std::unique_ptr<Tunnels> m_tunnels;
    std::unique_ptr<TcpTable> m_table = createTcpTable();
    std::unique_ptr<PortState> m_ports;
    std::unique_ptr<ForwardOpener> m_opener;
    OpenSshServer m_sshd;
    QTemporaryDir m_www;
    QProcess m_php;
    std::unique_ptr<TcpTarget> m_desktopA;
    std::unique_ptr<TcpTarget> m_desktopB;
    // Set only when initTestCase gets through all its setup; every server test skips while it is
    // false.
    bool m_serversUp = false;
    QList<Question> m_questions;
    QStringList m_warnings;
};

void tst_Tunnels::answerQuestions(Tunnels& tunnels, bool trust)
{
    // Answers inside the signal handler itself. Using tunnels as the context object ends the
    // connection with that Tunnels object, which matters for the local one in
    // questionGoesBackToTheForwardThatAsked.
    connect(&tunnels, &Tunnels::hostKeyUnknown, &tunnels,
            [this, &tunnels, trust](Tunnels::Forward tunnel, const QString& question) {
                m_questions.append({tunnel, question});
                tunnels.answerHostKey(tunnel, trust);
            });
    // Changed host keys are only recorded, not answered.
    connect(&tunnels, &Tunnels::hostKeyChanged, &tunnels,
            [this](Tunnels::Forward, const QString& warning) { m_warnings.append(warning); });
}

void tst_Tunnels::stopOfNeverStartedForwards()
{
    // Never opened, so stopping must do nothing: no error text and no box.
    Tunnels tunnels(m_current, m_dataDir.filePath(QStringLiteral("known_hosts")));
    tunnels.StopTunnel(tunnels.DesktopTunnel());
    tunnels.StopAll();
    QVERIFY(!tunnels.WebTunnel().IsListening());
    QVERIFY(!tunnels.DesktopTunnel().IsListening());
    QCOMPARE(tunnels.WebTunnel().LastErrorText(), QString());
    QVERIFY(m_boxes.boxes.isEmpty());
}

void tst_Tunnels::emptyServerPortDoesNotConnect()
{
    // Server port 0: the forward still listens locally, but it must close connections and name the
    // port in its error.
    ConnectValues current{QStringLiteral("127.0.0.1"), TestPassword, 0, QString()};
    Tunnels tunnels(current, m_dataDir.filePath(QStringLiteral("known_hosts")));
    const quint16 port = freePort();
    tunnels.OpenWebTunnel(port);
    QVERIFY(tunnels.WebTunnel().IsListening());
    QVERIFY(closedWithoutAnswer(port));
    QVERIFY2(tunnels.WebTunnel().LastErrorText().contains(QStringLiteral("poort")),
             qPrintable(tunnels.WebTunnel().LastErrorText()));
    tunnels.StopAll();
}

void tst_Tunnels::initTestCase()
{
    // The servers for the tests below; those above need none.
    const QString why = m_sshd.start();
    // start() returns a reason on failure; the servers then stay down and m_serversUp stays false.
    if (!why.isEmpty())
        return;
    QDir(m_www.path()).mkpath(QStringLiteral("rdp"));
    QFile page(m_www.filePath(QStringLiteral("rdp/test.php")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<?php echo 'ok'; ?>");
    page.close();
    // Serves m_www with PHP's built-in server, so the page rdp/test.php answers with "ok".
    m_php.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:80"),
                                        QStringLiteral("-t"), m_www.path()});
    QVERIFY(m_php.waitForStarted(10000));
    // Waits up to 15 s for port 80 to show as listening in the TCP table.
    QVERIFY(QTest::qWaitFor([] { return listensInTcpTable(80); }, 15000));
    // An echo target on one address and a digest target on the other, so a transfer's mode shows
    // which address the desktop forward reached.
    m_desktopA = std::make_unique<TcpTarget>(TcpTarget::Mode::Echo, "127.0.0.2", 3389);
    m_desktopB = std::make_unique<TcpTarget>(TcpTarget::Mode::Digest, "127.0.0.3", 3389);

    // Points the connection values at the local sshd's actual port.
    m_current = {QStringLiteral("127.0.0.1"), TestPassword, quint16(m_sshd.port()), QString()};
    m_tunnels =
        std::make_unique<Tunnels>(m_current, m_dataDir.filePath(QStringLiteral("known_hosts")));
    m_ports = std::make_unique<PortState>(m_shell, *m_table);
    m_opener = std::make_unique<ForwardOpener>(*m_tunnels, *m_ports, m_clock);
    answerQuestions(*m_tunnels, true);
    m_serversUp = true;
}

bool tst_Tunnels::open(Tunnels::Forward forward, quint16 port, const QString& ip)
{
    // The spy exists before the call, so a finished signal emitted during openWeb or openDesktop
    // is still caught.
    QSignalSpy finished(m_opener.get(), &ForwardOpener::finished);
    if (forward == Tunnels::Forward::Web) {
        m_ports->PHPpoort = port;
        m_opener->openWeb();
    } else {
        m_ports->PCpoort = port;
        m_opener->openDesktop(ip);
    }
    // Gives up after 30 s; the result then comes from the port flag that PortState now holds for
    // that forward.
    if (!finished.wait(30000))
        return false;
    return forward == Tunnels::Forward::Web ? m_ports->phpPortActive : m_ports->pcPortActive;
}

void tst_Tunnels::cleanupTestCase()
{
    // The opener holds *m_tunnels, so it is destroyed first.
    m_opener.reset();
    m_tunnels.reset();
    // The PHP server is only running if initTestCase got that far.
    if (m_php.state() != QProcess::NotRunning) {
        m_php.terminate();
        m_php.waitForFinished(10000);
    }
}

QByteArray tst_Tunnels::fetch(quint16 port, const QString& path)
{
    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port) + path));
    // The reply's own 60 s limit is below the 90 s wait, so a stalled transfer ends as "<error>"
    // rather than "<no answer>".
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The event loop runs meanwhile: the first contact's question comes through it.
    if (!finished.wait(90000))
        return "<no answer>";
    // Deletion is deferred, so readAll on the next line still reads this reply.
    reply->deleteLater();
    // Any network error collapses to "<error>", which fails the comparison with "ok".
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : "<error>";
}

void tst_Tunnels::webTunnelReachesTheServersWebPages()
{
    if (!m_serversUp)
        QSKIP("needs root and a private network namespace");
    const quint16 port = freePort();
    m_tunnels->OpenWebTunnel(port);
    QVERIFY(m_tunnels->WebTunnel().IsListening());
    QVERIFY(listensInTcpTable(port));
    // The first fetch through the shared Tunnels raises the host-key question, which
    // answerQuestions accepts.
    QCOMPARE(fetch(port, QStringLiteral("/rdp/test.php")), QByteArray("ok"));
    // The first contact's question, from the web forward.
    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(m_questions.first().tunnel, Tunnels::Forward::Web);
    QVERIFY(m_questions.first().text.contains(m_sshd.fingerprint()));
    QVERIFY(m_warnings.isEmpty());
    QVERIFY(m_boxes.boxes.isEmpty());
}

void tst_Tunnels::secondOpenMovesToTheNewPort()
{
    if (!m_serversUp)
        QSKIP("needs root and a private network namespace");
    const quint16 first = freePort();
    // open() restarts a listening forward and reports through the TCP-table flag.
    QVERIFY(open(Tunnels::Forward::Web, first));
    QCOMPARE(fetch(first, QStringLiteral("/rdp/test.php")), QByteArray("ok"));
    const quint16 second = freePort();
    QVERIFY(open(Tunnels::Forward::Web, second));
    QVERIFY(m_tunnels->WebTunnel().IsListening());
    // Moving to the second port must free the first one.
    QVERIFY(!listensInTcpTable(first));
    QVERIFY(listensInTcpTable(second));
    QCOMPARE(fetch(second, QStringLiteral("/rdp/test.php")), QByteArray("ok"));
}

void tst_Tunnels::desktopTunnelFollowsTheLatestAddress()
{
    if (!m_serversUp)
        QSKIP("needs root and a private network namespace");
    const quint16 port = freePort();
    m_tunnels->OpenDesktopTunnel(port, QStringLiteral("127.0.0.2"));
    QVERIFY(m_tunnels->DesktopTunnel().IsListening());
    {
        // The block scope destroys this client before the forward is reopened.
        TransferClient client(port, 200000, 11, TcpTarget::Mode::Echo);
        QVERIFY(QTest::qWaitFor([&] { return client.finished(); }, 120000));
        QVERIFY2(client.ok(), qPrintable(client.failure()));
    }
    QVERIFY(open(Tunnels::Forward::Desktop, port, QStringLiteral("127.0.0.3")));
    TransferClient client(port, 200000, 12, TcpTarget::Mode::Digest);
    QVERIFY(QTest::qWaitFor([&] { return client.finished(); }, 120000));
    QVERIFY2(client.ok(), qPrintable(client.failure()));
}

void tst_Tunnels::loginIsRdpuser()
{
    if (!m_serversUp)
        QSKIP("needs root and a private network namespace");
    // Relies on logins made by the earlier tests; not one password attempt may fail.
    QVERIFY(m_sshd.countInLog(QStringLiteral("Accepted password for rdpuser")) > 0);
    QCOMPARE(m_sshd.countInLog(QStringLiteral("Failed password")), 0);
}

void tst_Tunnels::shutdownStopsBothForwards()
{
    if (!m_serversUp)
        QSKIP("needs root and a private network namespace");
    const quint16 web = freePort();
    QVERIFY(open(Tunnels::Forward::Web, web));
    const quint16 desktop = freePort();
    QVERIFY(open(Tunnels::Forward::Desktop, desktop, QStringLiteral("127.0.0.2")));
    QVERIFY(listensInTcpTable(web) && listensInTcpTable(desktop));
    m_tunnels->StopAll();
    QVERIFY(!m_tunnels->WebTunnel().IsListening());
    QVERIFY(!m_tunnels->DesktopTunnel().IsListening());
    QVERIFY(!listensInTcpTable(web));
    QVERIFY(!listensInTcpTable(desktop));
}

void tst_Tunnels::questionGoesBackToTheForwardThatAsked_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("Ja") << true;
    QTest::newRow("Nee") << false;
}

void tst_Tunnels::questionGoesBackToTheForwardThatAsked()
{
    if (!m_serversUp)
        QSKIP("needs root and a private network namespace");
    QFETCH(bool, trust);
    // A first contact through the desktop forward: its answer must reach that forward.
    QTemporaryDir dataDir;
    Tunnels tunnels(m_current, dataDir.filePath(QStringLiteral("known_hosts")));
    m_questions.clear();
    answerQuestions(tunnels, trust);
    const quint16 port = freePort();
    tunnels.OpenDesktopTunnel(port, QStringLiteral("127.0.0.2"));
    if (trust) {
        TransferClient client(port, 200000, 13, TcpTarget::Mode::Echo);
        QVERIFY(QTest::qWaitFor([&] { return client.finished(); }, 120000));
        QVERIFY2(client.ok(), qPrintable(client.failure()));
    } else {
        // When trust is refused, the forward must close connections unanswered; the pumping
        // variant keeps the event loop running so the question is answered.
        QVERIFY(closedWithoutAnswerPumping(port));
    }
    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(m_questions.first().tunnel, Tunnels::Forward::Desktop);
    tunnels.StopAll();
}

int main(int argc, char** argv)
{
    // A non-negative result is used as the exit code; otherwise the tests run in this process.
    const int namespaced = runInNetworkNamespace(argc, argv);
    if (namespaced >= 0)
        return namespaced;
    QCoreApplication app(argc, argv);
    tst_Tunnels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnels.moc"
