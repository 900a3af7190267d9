// The remote desktop clients as the program runs them, FreeRDP 2 from the system and
// FreeRDP 3 from the tests' own copy, against the test school's real remote desktops: a
// client that fails at its start names the cause, one that runs or is stopped says nothing.
// The clients reach a workstation through a forward on loopback, as through the SSH server.

#include "fakeclock.h"
#include "freerdpclients.h"
#include "platform/clock.h"
#include "schoolsim.h"
#include "takeover/clientwatch.h"
#include "takeover/remotedesktop.h"
#include "testdisplay.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace
{

/// A forward like the SSH server's: each connection goes on to target:3389; when nobody
/// answers there, the connection is closed at once.
class Forward : public QObject
{
public:
    // Listens on a loopback port chosen by the system; port() reports it to the client under test.
    explicit Forward(const QString& target) : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &Forward::accept);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept()
    {
        // Takes every pending connection, since one newConnection signal can stand for several.
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            // The workstation socket is a child of the client socket, so deleting the client on
            // its disconnect also removes its workstation socket.
            auto* workstation = new QTcpSocket(client);
            connect(client, &QTcpSocket::readyRead, workstation, [client, workstation] {
                // Bytes from the client that arrive before the workstation side is connected stay
                // buffered in the client socket; the connected handler below sends them on.
                if (workstation->state() == QAbstractSocket::ConnectedState)
                    workstation->write(client->readAll());
            });
            connect(workstation, &QTcpSocket::connected, client,
                    [client, workstation] { workstation->write(client->readAll()); });
            connect(workstation, &QTcpSocket::readyRead, client,
                    [client, workstation] { client->write(workstation->readAll()); });
            // When the workstation side disconnects or fails to connect (nobody at port 3389), the
            // client is disconnected too, so the RDP client sees the connection close.
            connect(workstation, &QTcpSocket::disconnected, client,
                    &QTcpSocket::disconnectFromHost);
            connect(workstation, &QTcpSocket::errorOccurred, client,
                    &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            workstation->connectToHost(m_target, 3389);
        }
    }

    QTcpServer m_server;
    QString m_target;
};

} // namespace

class tst_RdpClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        SchoolSim::Options options;
        options.rdp = true;
        options.firstAddress = 71;
        // Only lokaal04 gets an NLA login; the wrong-password rows use its user "docent".
        options.rdpLogins.insert(QStringLiteral("lokaal04"), QStringLiteral("docent:Bureau-42"));
        m_school = std::make_unique<SchoolSim>(options);
        QVERIFY2(m_school->isReady(), "the test school did not start");
        m_display = std::make_unique<TestDisplay>();
        QVERIFY2(!m_display->name().isEmpty(), "Xvfb did not start");
        // DISPLAY is set so that clients started later open their windows on the Xvfb display,
        // where TestDisplay can find them by title.
        qputenv("DISPLAY", m_display->name().toLocal8Bit());
        // The tests with real clients run on the system clock; lateFailureSaysNothing uses a
        // FakeClock instead.
        m_clock = createSystemClock();
    }
    void cleanupTestCase()
    {
        m_display.reset();
        m_school.reset();
    }

    void failingStartSaysWhy_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<QString>("workstation");
        QTest::addColumn<QString>("certificateOf"); // the workstation whose certificate is trusted
        QTest::addColumn<QString>("nlaUser");
        QTest::addColumn<QByteArray>("password");
        // The wrong-password row expects 132 or 147 here, depending on the major version of the
        // shadow server.
        QTest::addColumn<int>("exitCode"); // what the real client gives
        QTest::addColumn<QString>("message");
        // Every scenario runs once per client major version. row() names the row "FreeRDP <major>,
        // <name>" and fills the major column first, so each row lists only the remaining columns.
        for (const int major : {2, 3}) {
            const auto row = [major](const char* name) -> QTestData& {
                QTestData& data = QTest::newRow(qPrintable(
                    QStringLiteral("FreeRDP %1, %2").arg(major).arg(QLatin1String(name))));
                data << major;
                return data;
            };
            // FreeRDP 2's server drops the connection after a refused login (asked again, it
            // answers); FreeRDP 3's says so.
            row("wrong NLA password")
                << "lokaal04"
                << "lokaal04"
                << "docent" << QByteArray("fout\n")
                << (FreeRdpClients::shadowServerMajor() == 3 ? 132 : 147)
                << "De gebruikersnaam of het wachtwoord is niet geaccepteerd door werkstation "
                   "lokaal04.";
            // lokaal01 is reached while lokaal04's fingerprint is trusted, so the certificates
            // differ: exit code 143 and the mismatch message, with CRLF line breaks.
            row("another certificate")
                << "lokaal01"
                << "lokaal04" << QString() << QByteArray() << 143
                << "Werkstation lokaal01 toonde een ander certificaat dan het certificaat dat u "
                   "vertrouwt; er is geen verbinding gemaakt.\r\n\r\nMeld dit aan uw ict-er.";
            // lokaal04 demands NLA but nlaUser is empty, so the client offers no login: exit code
            // 133.
            row("no login where the workstation demands one")
                << "lokaal04"
                << "lokaal04" << QString() << QByteArray() << 133
                << "Werkstation lokaal04 vraagt een andere beveiliging dan Werkplekpoort "
                   "aanbiedt.";
            // LOKAAL03 is off: no remote desktop server answers behind the forward.
            row("no server behind the forward")
                << "lokaal03"
                << "lokaal01" << QString() << QByteArray() << 147
                << "Werkstation lokaal03 geeft geen antwoord meer op de verbinding voor het "
                   "externe bureaublad.";
        }
    }
    void failingStartSaysWhy()
    {
        QFETCH(int, major);
        QFETCH(QString, workstation);
        QFETCH(QString, certificateOf);
        QFETCH(QString, nlaUser);
        QFETCH(QByteArray, password);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // client(major) is empty when no FreeRDP client of that version is found, and the row is
        // then skipped.
        const QString program = client(major);
        if (program.isEmpty())
            QSKIP("no FreeRDP client of this version here");
        Forward forward(address(workstation));
        // The last argument tells the watch whether NLA is used, which is true only when a user
        // name is given.
        ClientWatch watch(*m_clock,
                          record(program, major, workstation, forward.port(),
                                 {fingerprint(certificateOf), nlaUser}),
                          workstation, forward.port(), !nlaUser.isEmpty());
        QSignalSpy failed(&watch, &ClientWatch::failed);
        QSignalSpy ended(&watch, &ClientWatch::ended);
        // The password goes into start(). The check below that "fout" appears in no error line
        // shows it never reaches the captured error output.
        watch.start(password);
        QVERIFY(ended.wait(60000));

        QCOMPARE(watch.record().exitCode, exitCode);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), message);
        QVERIFY(!watch.isRunning());
        QVERIFY(!watch.record().errorLines.isEmpty());
        // Every captured error line is checked, not only the one the message came from.
        for (const QString& line : watch.record().errorLines)
            QVERIFY(!line.contains(QLatin1String("fout")));
    }

    // With nothing but empty credentials, FreeRDP 3 shows the workstation's own login
    // screen instead of asking on a terminal; a client the program stops says nothing.
    void workingSessionThenStopped_data()
    {
        QTest::addColumn<int>("major");
        QTest::newRow("FreeRDP 2") << 2;
        QTest::newRow("FreeRDP 3") << 3;
    }
    void workingSessionThenStopped()
    {
        QFETCH(int, major);
        const QString program = client(major);
        if (program.isEmpty())
            QSKIP("no FreeRDP client of this version here");
        // lokaal01 with its own certificate trusted and no NLA is the combination that connects.
        const QString workstation = QStringLiteral("lokaal01");
        Forward forward(address(workstation));
        ClientWatch watch(
            *m_clock,
            record(program, major, workstation, forward.port(), {fingerprint(workstation), {}}),
            workstation, forward.port(), false);
        QSignalSpy failed(&watch, &ClientWatch::failed);
        QSignalSpy ended(&watch, &ClientWatch::ended);
        watch.start({});
        // The client's window, titled after the workstation, opens only once the session
        // runs. (Its bytes tell little: a FreeRDP 3 server with H.264 sends a plain desktop
        // in a few kilobytes.)
        QVERIFY(QTest::qWaitFor(
            [&] { return !m_display->window(workstation).isEmpty() || !ended.isEmpty(); }, 60000));
        // If the client ended before its window appeared, the failure message prints its error
        // lines.
        QVERIFY2(ended.isEmpty(), qPrintable(watch.record().errorLines.join(QLatin1Char('\n'))));
        QVERIFY(watch.isRunning());

        // A client stopped by the program ends without a failure message: failed stays at 0.
        watch.stop();
        QVERIFY(ended.wait(20000));
        QCOMPARE(failed.count(), 0);
    }

    // A client that fails after its first seconds has been seen working: nothing is told.
    void lateFailureSaysNothing()
    {
        // Uses FreeRDP 3 when its client is found, else 2.
        const int major = client(3).isEmpty() ? 2 : 3;
        FakeClock clock;
        Forward forward(address(QStringLiteral("lokaal01")));
        // lokaal01 with lokaal04's fingerprint fails as in the "another certificate" row (exit
        // 143). Because the fake clock is already past the start window when it ends, no failure
        // is reported.
        ClientWatch watch(clock,
                          record(client(major), major, QStringLiteral("lokaal01"), forward.port(),
                                 {fingerprint(QStringLiteral("lokaal04")), {}}),
                          QStringLiteral("lokaal01"), forward.port(), false);
        QSignalSpy failed(&watch, &ClientWatch::failed);
        QSignalSpy ended(&watch, &ClientWatch::ended);
        watch.start({});
        // The start window is measured on the watch's clock, so advancing the FakeClock
        // StartWindowMs plus one second makes the coming failure count as late, whatever real time
        // has passed.
        clock.advance(ClientWatch::StartWindowMs + 1000);
        QVERIFY(ended.wait(60000));
        QCOMPARE(watch.record().exitCode, 143);
        QCOMPARE(failed.count(), 0);
    }

    // Exit codes the test school's server cannot make a real client give.
    void codesOfOtherServers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("Windows refuses the password")
            << 154
            << "De gebruikersnaam of het wachtwoord is niet geaccepteerd door werkstation "
               "lokaal01.";
        QTest::newRow("logged off") << 2 << QString();
        QTest::newRow("anything else: the last error line")
            << 145
            << "Het externe bureaublad van werkstation lokaal01 is met een fout gestopt:\r\n"
               "<b>ERRCONNECT_CONNECT_CANCELLED</b> [0x0002000B]";
    }
    void codesOfOtherServers()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir bin;
        // A fake client named xfreerdp3 that writes two error lines to stderr and exits with the
        // row's code; nothing connects to it.
        const QString fake = bin.filePath(QStringLiteral("xfreerdp3"));
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "echo '[10:08:55:489] [2271:000008f4] [ERROR][com.freerdp.core] - "
                     "[freerdp_abort_connect_context]: <b>ERRCONNECT_CONNECT_CANCELLED</b> "
                     "[0x0002000B]' >&2\n"
                     "echo 'Password: [10:08:55:500] [2271:000008df] "
                     "[ERROR][com.freerdp.utils.passphrase] - [set_termianl_nonblock]: "
                     "tcsetattr(TCSANOW) failed' >&2\n"
                     "exit " +
                     QByteArray::number(code) + "\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        // The watch runs the fake script as a FreeRDP 3 client with no NLA.
        ClientWatch watch(*m_clock, ClientRecord{fake, {}, 3, {}, -1, false, {}},
                          QStringLiteral("lokaal01"), 1, false);
        QSignalSpy failed(&watch, &ClientWatch::failed);
        QSignalSpy ended(&watch, &ClientWatch::ended);
        watch.start({});
        QVERIFY(ended.wait(10000));
        QCOMPARE(watch.record().exitCode, code);
        // Both stderr lines are captured, including the one that starts with "Password:".
        QCOMPARE(watch.record().errorLines.size(), 2);
        // When failed is empty this becomes an empty QString, so the "logged off" row (code 2)
        // expects no message at all.
        QCOMPARE(failed.isEmpty() ? QString() : failed.first().first().toString(), message);
    }

private:
    QString client(int major) const { return m_clients.client(major); }
    QString address(const QString& workstation) const
    {
        // The workstation number comes from its last character, e.g. "lokaal04" gives 4, which
        // selects its address in the school.
        return m_school->address(workstation.right(1).toInt());
    }
    QString fingerprint(const QString& workstation) const
    {
        // Reads the certificate that the workstation's shadow server keeps in the test school's
        // state directory.
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(m_school->state() + QStringLiteral("/rdp/") + workstation +
                                      QStringLiteral("/.config/freerdp/shadow/shadow.crt"));
        // An empty fingerprint when no certificate file is found there.
        if (certificates.isEmpty())
            return {};
        // The fingerprint is the SHA-256 of the certificate's DER bytes, written as hex pairs
        // joined by colons.
        return QString::fromLatin1(
            QCryptographicHash::hash(certificates.first().toDer(), QCryptographicHash::Sha256)
                .toHex(':'));
    }
    static ClientRecord record(const QString& program, int major, const QString& workstation,
                               quint16 port, const ClientSecurity& security)
    {
        // The .rdp file comes from the source tree, located through the WPP_SOURCE_DIR environment
        // variable.
        const QString rdpFile =
            qEnvironmentVariable("WPP_SOURCE_DIR") + QStringLiteral("/src/resources/Zelvo.rdp");
        // The arguments are built for the forward's port, the workstation name, the trusted
        // fingerprint with the NLA user, and the client's major version.
        return {program,
                {},
                major,
                ClientArguments(rdpFile, QStringLiteral("0"), QString::number(port), workstation,
                                security, major),
                -1,
                false,
                {}};
    }

    std::unique_ptr<SchoolSim> m_school;
    std::unique_ptr<TestDisplay> m_display;
    std::unique_ptr<Clock> m_clock;
    FreeRdpClients m_clients;
};

QTEST_MAIN(tst_RdpClient)
#include "tst_rdpclient.moc"
