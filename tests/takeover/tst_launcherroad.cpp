#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "net/rdpprobe.h"
#include "settings/ini.h"
#include "shell/shell.h"
#include "takeover/rdpcertificates.h"
#include "takeover/remotedesktoplauncher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Login = RemoteDesktopLauncher::Login;

namespace
{

/// The workstation's answer comes when the test gives it.
class FakeProbe : public RdpProbing
{
public:
    void start(const QString& host, quint16 port, int) override
    {
        starts << host + QLatin1Char(':') + QString::number(port);
    }
    void cancel() override { ++cancels; }
    QStringList starts;
    int cancels = 0;
};

const QString Fingerprint = QStringLiteral("aa:bb:cc");

/// The launcher with a client that tells its version and otherwise only leaves a mark that
/// it was started; the probe, the boxes and the login window answer when the test says so.
struct Launch {
    Launch()
    {
        clock.freeze();
        boxes.holdAnswers = true;
        const QString client = data.filePath(QStringLiteral("xfreerdp"));
        QFile script(client);
        if (!script.open(QIODevice::WriteOnly))
            qFatal("no client script");
        script.write("#!/bin/sh\n"
                     "if [ \"$1\" = --version ]; then\n"
                     "  echo 'This is FreeRDP version 3.5.1 (n/a)'; exit 0\n"
                     "fi\n"
                     "touch \"$0.started\"\n"
                     // A client that stays open; one that hangs does not hear SIGTERM.
                     "if [ -e \"$0.hangs\" ]; then trap '' TERM; fi\n"
                     "while [ -e \"$0.stays\" ]; do sleep 0.1; done\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("RdpClient"), client);
        auto owned = std::make_unique<FakeProbe>();
        probe = owned.get();
        launcher.setProbe(std::move(owned));
        launcher.setLoginPrompt(
            [this](const QString& workstation, RemoteDesktopLauncher::LoginAnswer answered) {
                asked << workstation;
                login = std::move(answered);
            });
        QObject::connect(&launcher, &RemoteDesktopLauncher::finished, &launcher,
                         [this] { ++finished; });
    }
    /// Launches against pc-a until the probe has answered: a new certificate, NLA demanded.
    void untilTrustAsked()
    {
        shell.report().begin(QStringLiteral("Overnemen"));
        launcher.LaunchRemoteDesktop(QStringLiteral("school.example"), QStringLiteral("pc-a"),
                                     40000, QStringLiteral("1024x768"));
        QCOMPARE(probe->starts, QStringList{QStringLiteral("127.0.0.1:40000")});
        emit probe->finished({RdpServerInfo::Outcome::Answered, true, Fingerprint, {}});
        QCOMPARE(boxes.openCount(), 1);
        QVERIFY(boxes.boxes.last().text.contains(Fingerprint));
    }
    RdpCertificates::Verdict certificate() const
    {
        return RdpCertificates(certificates)
            .Check(QStringLiteral("school.example"), QStringLiteral("pc-a"), Fingerprint);
    }
    /// A file beside the client script that changes what it does.
    bool mark(const QString& what) const
    {
        QFile file(data.filePath(QStringLiteral("xfreerdp.") + what));
        return file.open(QIODevice::WriteOnly);
    }
    bool clientStarted() const
    {
        return QFile::exists(data.filePath(QStringLiteral("xfreerdp.started")));
    }

    QTemporaryDir data;
    FakeMessageBoxes boxes;
    FakeClock clock;
    Shell shell{boxes, clock};
    QString certificates = data.filePath(QStringLiteral("rdp_certificates"));
    QString settings = data.filePath(QStringLiteral("settings.ini"));
    RemoteDesktopLauncher launcher{shell, data.path(), certificates, settings};
    FakeProbe* probe = nullptr;
    QStringList asked;
    RemoteDesktopLauncher::LoginAnswer login;
    int finished = 0;
};

} // namespace

// The launcher's questions answer later; a cancel while one is open makes its answer void.
class tst_LauncherRoad : public QObject
{
    Q_OBJECT
private slots:
    void lateTrustAfterCancelChangesNothing()
    {
        Launch l;
        l.untilTrustAsked();
        l.launcher.cancel();
        QVERIFY(l.boxes.answer(BoxAnswer::Yes));
        QTest::qWait(100); // a version query or client would have been started by now
        QCOMPARE(l.certificate(), RdpCertificates::Verdict::New);
        QVERIFY(l.asked.isEmpty());
        QVERIFY(!l.clientStarted());
        QVERIFY(l.launcher.lastClient().program.isEmpty());
        QCOMPARE(l.finished, 0);
        // A probe answer after the cancel asks nothing either.
        emit l.probe->finished({RdpServerInfo::Outcome::Answered, true, Fingerprint, {}});
        QCOMPARE(l.boxes.openCount(), 0);
        QCOMPARE(l.finished, 0);
    }

    void lateLoginAfterCancelStartsNothing()
    {
        Launch l;
        l.untilTrustAsked();
        QVERIFY(l.boxes.answer(BoxAnswer::Yes));
        QCOMPARE(l.certificate(), RdpCertificates::Verdict::Known);
        QTRY_COMPARE(l.asked, QStringList{QStringLiteral("pc-a")}); // after the version query
        l.launcher.cancel();
        l.login(Login{QStringLiteral("jan"), QStringLiteral("geheim")});
        QTest::qWait(100);
        QVERIFY(!l.clientStarted());
        QVERIFY(l.launcher.lastClient().program.isEmpty());
        QVERIFY(!l.launcher.clientRunning());
        QCOMPARE(l.finished, 0);
    }

    // The same login in time starts the client: the mark above can appear.
    void loginInTimeStartsTheClient()
    {
        Launch l;
        l.untilTrustAsked();
        QVERIFY(l.boxes.answer(BoxAnswer::Yes));
        QTRY_COMPARE(l.asked.size(), 1);
        l.login(Login{QStringLiteral("jan"), QStringLiteral("geheim")});
        QCOMPARE(l.launcher.lastClient().program, l.data.filePath(QStringLiteral("xfreerdp")));
        QTRY_VERIFY(l.clientStarted());
        QVERIFY(!l.launcher.lastClient()
                     .arguments.join(QLatin1Char(' '))
                     .contains(QStringLiteral("geheim")));
        l.launcher.stopClients();
    }

    // The open desktop is closed on request: its client is asked to end, and one that does
    // not is ended after the bound on the program clock. desktopClosed() tells its end.
    void openDesktopIsClosed_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("ends when asked") << false;
        QTest::newRow("hangs") << true;
    }
    void openDesktopIsClosed()
    {
        QFETCH(bool, hangs);
        Launch l;
        QVERIFY(l.mark(QStringLiteral("stays")));
        if (hangs)
            QVERIFY(l.mark(QStringLiteral("hangs")));
        QCOMPARE(l.launcher.openDesktop(), QString());
        l.untilTrustAsked();
        QVERIFY(l.boxes.answer(BoxAnswer::Yes));
        QTRY_COMPARE(l.asked.size(), 1);
        l.login(Login{QStringLiteral("jan"), QStringLiteral("geheim")});
        QTRY_VERIFY(l.clientStarted());
        QTRY_COMPARE(l.finished, 1);
        QCOMPARE(l.launcher.openDesktop(), QStringLiteral("pc-a"));
        QSignalSpy closed(&l.launcher, &RemoteDesktopLauncher::desktopClosed);

        l.launcher.closeDesktop();
        if (hangs) {
            QVERIFY(!closed.wait(1000));
            QVERIFY(l.launcher.clientRunning());
            l.clock.advance(ClientWatch::StopLimitMs);
        }
        QVERIFY(closed.wait(5000));
        QCOMPARE(closed.size(), 1);
        QVERIFY(!l.launcher.clientRunning());
        QCOMPARE(l.launcher.openDesktop(), QString());
        QCOMPARE(l.boxes.boxes.size(), 1); // the certificate's question; the end is not told
    }

    // With no desktop open, closing it is told at once, from the event loop.
    void closingWithoutADesktop()
    {
        Launch l;
        QSignalSpy closed(&l.launcher, &RemoteDesktopLauncher::desktopClosed);
        l.launcher.closeDesktop();
        QCOMPARE(closed.size(), 0);
        QVERIFY(closed.wait(1000));
    }
};

QTEST_MAIN(tst_LauncherRoad)
#include "tst_launcherroad.moc"
