// "Overnemen" under Wine through the program's own windows, against the test school with real
// remote desktops that run-with-school.sh --rdp runs natively beside it, up to the start of the
// client: mstsc.exe is the stand-in of this folder, which records how it was started.

#include "app/frmconnectpclist.h"
#include "app/werkplekpoort.h"
#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "fakepasswordstore.h"
#include "platform/program.h"
#include "platform/tcptable.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "shell/roadreport.h"
#include "shell/shell.h"
#include "takeover/connectflow.h"
#include "takeover/dlgwakeup.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/remotedesktop.h"
#include "takeover/remotedesktoplauncher.h"
#include "takeover/takeover.h"
#include "tunnel/portstate.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace
{

const QString certificateQuestion = QStringLiteral("Vingerafdruk (SHA-256) van zijn certificaat");

/// A folder of the build machine as Wine reaches it: through drive Z:.
QString windowsPath(const QString& unixPath)
{
    return QStringLiteral("Z:") + unixPath;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// SHA-256 of a workstation's RDP certificate (the PEM file the school made for its desktop),
/// as the program shows it.
QString certificateFingerprint(const QString& state, const QString& workstation)
{
    const QByteArray pem = contents(
        state + QStringLiteral("/rdp/%1/.config/freerdp/shadow/shadow.crt").arg(workstation));
    const qsizetype begin = pem.indexOf("-----BEGIN CERTIFICATE-----");
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    if (begin < 0 || end < begin)
        return {};
    const qsizetype body = begin + qsizetype(sizeof "-----BEGIN CERTIFICATE-----") - 1;
    const QByteArray der = QByteArray::fromBase64(pem.mid(body, end - body).simplified());
    return QString::fromLatin1(
        QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':'));
}

/// The server's answer to an X.224 connection request for TLS on 127.0.0.1:port, as far as
/// it comes within the time; the caller's event loop keeps running meanwhile.
QByteArray x224Answer(quint16 port)
{
    // TPKT, X.224 Connection Request, RDP Negotiation Request for PROTOCOL_SSL.
    static const char request[] = {0x03, 0x00, 0x00, 0x13, 0x0e, char(0xe0), 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x01, 0x00, 0x08, 0x00, 0x01,       0x00, 0x00, 0x00};
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&socket] { socket.write(request, sizeof request); });
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [&] { answer += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    (void)QTest::qWaitFor([&] { return answer.size() >= 19; }, 20000);
    socket.abort();
    return answer;
}

} // namespace

class tst_WinTakeOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void takeOverStartsMstscOnTheDesktopForward();

private:
    /// The list line of the workstation, "Overnemen", and the wait until the road has ended.
    bool takeOver(const QString& workstation);
    QStringList questions() const;
    QStringList messages() const;

    QTemporaryDir m_data;
    QTemporaryDir m_records;
    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    FakePasswordStore m_passwords;
    std::unique_ptr<TcpTable> m_table = createTcpTable();
    std::unique_ptr<Werkplekpoort> m_program;
    std::optional<WakeUpOutcome> m_wakeUp;
    QString m_state;
    QString m_password;
};

void tst_WinTakeOver::initTestCase()
{
    const quint16 sshPort = quint16(qEnvironmentVariableIntValue("WPP_SCHOOL_SSH_PORT"));
    m_password = qEnvironmentVariable("WPP_SCHOOL_PASSWORD");
    QVERIFY2(sshPort != 0 && !m_password.isEmpty() && qEnvironmentVariableIsSet("WPP_SCHOOL_RDP"),
             "run through run-with-school.sh --rdp");
    m_state = windowsPath(qEnvironmentVariable("WPP_SCHOOL_STATE"));
    QVERIFY(m_data.isValid() && m_records.isValid());
    QVERIFY(QFileInfo(QStringLiteral(WPP_MSTSC_STANDIN)).isExecutable());

    const QString settings = m_data.filePath(QStringLiteral("settings.ini"));
    WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("Tunnel"),
                  QStringLiteral("47300"));
    m_program = std::make_unique<Werkplekpoort>(
        Werkplekpoort::Services{m_boxes, m_clock, m_passwords, *m_table}, m_data.path());
    m_program->endProgram = [] {};
    QSignalSpy startup(m_program.get(), &Werkplekpoort::started);
    QVERIFY(m_program->Init(QString()));
    QVERIFY(startup.count() == 1 || startup.wait());
    connect(m_program->wakeUp.get(), &dlgWakeUp::finished, this,
            [this](const WakeUpOutcome& outcome) { m_wakeUp = outcome; });

    // The location "School" with its password in the keyring, chosen in the main window; the
    // question about the school's SSH key is answered Ja.
    const QString location = m_program->paths.ProfilesFolder + QStringLiteral("/School.ini");
    WriteIniValue(location, QStringLiteral("General"), QStringLiteral("ServerPort"),
                  QString::number(sshPort));
    WriteIniValue(location, QStringLiteral("Servers"), QStringLiteral("S1"),
                  QStringLiteral("127.0.0.1"));
    WriteIniValue(location, QStringLiteral("pws"), QStringLiteral("P1"), QString());
    m_passwords.put(PasswordKey(QStringLiteral("School"), QStringLiteral("127.0.0.1"),
                                QString::number(sshPort)),
                    m_password);
    frmConnectPCList& main = m_program->main;
    main.cboProfiles->addItem(QStringLiteral("School"));
    main.cboProfiles->setEditText(QStringLiteral("School"));
    QSignalSpy connected(m_program->flow.get(), &ConnectFlow::finished);
    QTest::mouseClick(main.cmdVerbindingMaken, Qt::LeftButton);
    if (connected.isEmpty() && m_program->flow->isRunning())
        QVERIFY(connected.wait(180000));
    QVERIFY2(m_program->list->isVisible(), qPrintable(messages().join(QLatin1Char('|'))));
    m_boxes.boxes.clear();
}

void tst_WinTakeOver::cleanupTestCase()
{
    if (!m_program)
        return;
    RemoteDesktopLauncher& launcher = *m_program->launcher;
    launcher.stopClients();
    QVERIFY(QTest::qWaitFor([&] { return !launcher.clientRunning(); }, 20000));
    m_program.reset();
}

bool tst_WinTakeOver::takeOver(const QString& workstation)
{
    frmConnectRDP& list = *m_program->list;
    const int line =
        list.cboPCSelect->findText(workstation + QLatin1Char(' '), Qt::MatchStartsWith);
    if (line < 0)
        return false;
    list.cboPCSelect->setCurrentIndex(line);
    m_wakeUp.reset();
    QSignalSpy ended(m_program->takeOver.get(), &TakeOver::finished);
    QTest::mouseClick(list.cmdVerbinden, Qt::LeftButton);
    if (ended.isEmpty() && m_program->takeOver->isRunning())
        return ended.wait(300000);
    return true;
}

QStringList tst_WinTakeOver::questions() const
{
    QStringList texts;
    for (const FakeMessageBoxes::Box& box : m_boxes.boxes) {
        if (box.buttons != BoxButtons::Ok)
            texts << box.text;
    }
    return texts;
}

QStringList tst_WinTakeOver::messages() const
{
    QStringList texts;
    for (const FakeMessageBoxes::Box& box : m_boxes.boxes) {
        if (box.buttons == BoxButtons::Ok)
            texts << box.text;
    }
    return texts;
}

void tst_WinTakeOver::takeOverStartsMstscOnTheDesktopForward()
{
    const QString workstation = QStringLiteral("lokaal01");
    const QString settings = m_program->paths.SettingsFile;
    WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("RdpClient"),
                  QStringLiteral(WPP_MSTSC_STANDIN));
    WriteIniValue(settings, QStringLiteral("General"), QStringLiteral("Resolution"),
                  QStringLiteral("2"));
    const QString record = m_records.filePath(QStringLiteral("mstsc.txt"));
    qputenv("WPP_MSTSC_RECORD", QDir::toNativeSeparators(record).toUtf8());
    const QString fingerprint = certificateFingerprint(m_state, workstation);
    QVERIFY(!fingerprint.isEmpty());
    const auto forwardsOpened = [this] {
        return contents(m_state + QStringLiteral("/ssh.log"))
            .count("forward to 127.0.0.191:3389 opened");
    };
    const qsizetype forwardsBefore = forwardsOpened();

    QVERIFY(takeOver(workstation));

    // The workstation was on: the wait ended with its address, and nothing went wrong.
    QVERIFY(m_wakeUp);
    QCOMPARE(int(m_wakeUp->end), int(WakeUpOutcome::End::Finished));
    QCOMPARE(m_wakeUp->clientIP, QStringLiteral("127.0.0.191"));
    QCOMPARE(messages(), QStringList());
    QVERIFY(!m_program->list->fraBezig->isVisible());

    // First contact: one question, with the certificate the workstation really has, answered
    // Ja by the box double; Nee is its default.
    QCOMPARE(questions().size(), 1);
    QVERIFY(questions().first().contains(certificateQuestion));
    QVERIFY(questions().first().contains(fingerprint));
    QVERIFY(questions().first().contains(workstation));
    const auto question = std::find_if(
        m_boxes.boxes.cbegin(), m_boxes.boxes.cend(),
        [](const FakeMessageBoxes::Box& box) { return box.buttons != BoxButtons::Ok; });
    QCOMPARE(question->buttons, BoxButtons::YesNoDefaultNo);

    // The stand-in ran with mstsc's command line: Zelvo.rdp beside the program, the stored
    // size 2 (1024 by 768), and the desktop forward's port.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
    const quint16 port = m_program->ports->PCpoort;
    QVERIFY(port != 0);
    const QStringList arguments =
        QString::fromUtf8(contents(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qInfo().noquote() << "mstsc.exe" << arguments.join(QLatin1Char(' '));
    QCOMPARE(arguments.size(), 4);
    const QString rdpFile = QDir(Program::executableFolder()).filePath(QStringLiteral("Zelvo.rdp"));
    QVERIFY(QFileInfo::exists(rdpFile));
    QCOMPARE(QFileInfo(arguments.at(0)).canonicalFilePath().toLower(),
             QFileInfo(rdpFile).canonicalFilePath().toLower());
    QCOMPARE(arguments.mid(1), (QStringList{QStringLiteral("-w:1024"), QStringLiteral("-h:768"),
                                            QStringLiteral("/v:127.0.0.1:%1").arg(port)}));
    const QByteArray given = contents(record + QStringLiteral(".rdp"));
    QVERIFY(!given.isEmpty());
    QCOMPARE(given, contents(rdpFile));

    // The program watches that client and names it in the road's report.
    const RemoteDesktopLauncher& launcher = *m_program->launcher;
    QVERIFY(launcher.clientRunning());
    QCOMPARE(QFileInfo(launcher.lastClient().program).fileName().toLower(),
             QStringLiteral("mstsc.exe"));
    QCOMPARE(launcher.lastClient().arguments, arguments);
    const QString report = m_program->shell.report().text();
    QVERIFY2(
        report.contains(QStringLiteral("Werkstation: beveiliging TLS, certificaat ") + fingerprint),
        qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Client: ")), qPrintable(report));
    QVERIFY2(report.contains(arguments.mid(1).join(QLatin1Char(' '))), qPrintable(report));
    QVERIFY(!report.contains(m_password));

    // The port is the forward to the workstation's desktop: the school's SSH server opened it
    // to lokaal01's port 3389, and the desktop behind it answers RDP's first request with TLS.
    QVERIFY(m_program->ports->pcPortActive);
    QVERIFY(forwardsOpened() > forwardsBefore);
    const QByteArray answer = x224Answer(port);
    QCOMPARE(answer.size(), 19);
    QCOMPARE(answer.at(0), char(0x03));                       // TPKT
    QCOMPARE(answer.at(5), char(0xd0));                       // X.224 Connection Confirm
    QCOMPARE(answer.at(11), char(0x02));                      // RDP Negotiation Response
    QCOMPARE(answer.mid(15, 4), QByteArray("\x01\0\0\0", 4)); // PROTOCOL_SSL
    QTRY_VERIFY_WITH_TIMEOUT(forwardsOpened() > forwardsBefore + 1, 10000);

    // Ended the program's way, the client closes without a word to the user.
    m_program->launcher->stopClients();
    QTRY_VERIFY_WITH_TIMEOUT(!launcher.clientRunning(), 20000);
    QCOMPARE(launcher.lastClient().exitCode, 0);
    QCOMPARE(messages(), QStringList());
}

QTEST_MAIN(tst_WinTakeOver)
#include "tst_wintakeover.moc"
