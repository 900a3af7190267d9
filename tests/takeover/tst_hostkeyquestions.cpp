#include "fakeclock.h"
#include "fakemessageboxes.h"
#include "ssh/sshtunnel.h"
#include "sshtestsupport.h"
#include "takeover/hostkeyquestions.h"
#include "tunnel/tunnels.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

/// The forwards' host-key questions as the user sees them, against the test school's own
/// SSH server: the boxes, their answers, and what the answers do to the connection.
class tst_HostKeyQuestions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstContactIsAskedWithDefaultNo_data();
    void firstContactIsAskedWithDefaultNo();
    void changedKeyIsWarnedAbout();
    void forwardsGoneWhileTheQuestionIsOpen();
    void questionIsOpenUntilItsAnswer();

private:
    std::unique_ptr<TcpTarget> m_web;
    SchoolSshServer m_server;
    FakeMessageBoxes m_boxes;
    ConnectValues m_current;
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<Tunnels> m_tunnels;
};

void tst_HostKeyQuestions::initTestCase()
{
    m_web = std::make_unique<TcpTarget>(TcpTarget::Mode::Echo, "127.0.0.1");
    const QString why =
        m_server.start(QStringLiteral(WPP_SCHOOL_SSHD), TestPassword, m_web->port());
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_current = {QStringLiteral("127.0.0.1"), TestPassword, quint16(m_server.port()), QString()};
}

void tst_HostKeyQuestions::init()
{
    m_boxes.boxes.clear();
    m_boxes.answers.clear();
    m_dataDir = std::make_unique<QTemporaryDir>();
    ::umask(022); // a common umask, which alone would let others read a new known_hosts
    m_tunnels =
        std::make_unique<Tunnels>(m_current, m_dataDir->filePath(QStringLiteral("known_hosts")));
    // As the program makes it: owned by the forwards.
    new HostKeyQuestions(m_boxes, *m_tunnels, m_tunnels.get());
}

void tst_HostKeyQuestions::cleanup()
{
    m_boxes.onShow = nullptr;
    m_boxes.holdAnswers = false;
    m_server.setSwitch(QStringLiteral("ssh-other-hostkey"), false);
    m_tunnels.reset();
}

void tst_HostKeyQuestions::firstContactIsAskedWithDefaultNo_data()
{
    QTest::addColumn<BoxAnswer>("answer");
    QTest::newRow("Ja") << BoxAnswer::Yes;
    QTest::newRow("Nee") << BoxAnswer::No;
}

void tst_HostKeyQuestions::firstContactIsAskedWithDefaultNo()
{
    QFETCH(BoxAnswer, answer);
    m_boxes.answers = {answer};
    const quint16 port = freePort();
    m_tunnels->OpenWebTunnel(port);
    if (answer == BoxAnswer::Yes) {
        QVERIFY(transfer(port, 1, 1000, 800, TcpTarget::Mode::Echo));
        // The trusted key is stored in a file of the user's alone.
        const QString knownHosts = m_dataDir->filePath(QStringLiteral("known_hosts"));
        QVERIFY(QFile(knownHosts).size() > 0);
        QCOMPARE(QFile::permissions(knownHosts) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        // Refused, also for the connections after it: no second question.
        QVERIFY(closedWithoutAnswerPumping(port));
        QVERIFY(closedWithoutAnswerPumping(port));
        QVERIFY(QFile(m_dataDir->filePath(QStringLiteral("known_hosts"))).size() <= 0);
    }
    QCOMPARE(m_boxes.boxes.size(), 1);
    const FakeMessageBoxes::Box& box = m_boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(box.icon, BoxIcon::Question);
    QCOMPARE(box.buttons, BoxButtons::YesNoDefaultNo);
    QCOMPARE(box.text,
             QStringLiteral("De SSH-server 127.0.0.1 (poort %1) is nog niet bekend op deze "
                            "computer.\n\nVingerafdruk van de serversleutel:\n%2\n\nVergelijk "
                            "deze vingerafdruk met die van uw ict-er. Wilt u deze server "
                            "vertrouwen?")
                 .arg(m_server.port())
                 .arg(m_server.fingerprint()));
}

void tst_HostKeyQuestions::changedKeyIsWarnedAbout()
{
    const quint16 port = freePort();
    m_tunnels->OpenWebTunnel(port);
    QVERIFY(transfer(port, 1, 1000, 810, TcpTarget::Mode::Echo));
    m_tunnels->StopAll();

    m_server.setSwitch(QStringLiteral("ssh-other-hostkey"), true);
    m_tunnels->OpenWebTunnel(port);
    QVERIFY(closedWithoutAnswerPumping(port));
    QTRY_COMPARE(m_boxes.boxes.size(), 2);
    const FakeMessageBoxes::Box& box = m_boxes.boxes.last();
    QCOMPARE(box.title, QStringLiteral("Werkplekpoort"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    QCOMPARE(box.buttons, BoxButtons::Ok);
    QVERIFY2(box.text.startsWith(QStringLiteral("Let op: de sleutel van SSH-server 127.0.0.1 "
                                                "(poort %1) is veranderd.\n\n"
                                                "Bekende vingerafdruk:\n%2\n")
                                     .arg(m_server.port())
                                     .arg(m_server.fingerprint())),
             qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral(
                 "\n\nEr is geen verbinding gemaakt, want iemand kan zich voordoen als de "
                 "server. Meld dit aan uw ict-er.")),
             qPrintable(box.text));
}

void tst_HostKeyQuestions::forwardsGoneWhileTheQuestionIsOpen()
{
    // The program ends while the question is open: the forwards go, and the answer given
    // after has nowhere to go.
    m_boxes.onShow = [this](const FakeMessageBoxes::Box&) { m_tunnels.reset(); };
    const quint16 port = freePort();
    m_tunnels->OpenWebTunnel(port);
    QVERIFY(closedWithoutAnswerPumping(port));
    QCOMPARE(m_boxes.boxes.size(), 1);
    QVERIFY(!m_tunnels);
}

// The program holds the school requests' time limits while a question is open: the open
// and the close are both told, and the forward goes on only after the answer.
void tst_HostKeyQuestions::questionIsOpenUntilItsAnswer()
{
    auto* questions = m_tunnels->findChild<HostKeyQuestions*>();
    QVERIFY(questions);
    QSignalSpy open(questions, &HostKeyQuestions::questionOpen);
    m_boxes.holdAnswers = true;
    const quint16 port = freePort();
    m_tunnels->OpenWebTunnel(port);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.openCount(), qsizetype(1), 10000);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open[0][0].toBool(), true);
    QVERIFY(m_boxes.answer(BoxAnswer::No));
    QCOMPARE(open.size(), 2);
    QCOMPARE(open[1][0].toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tst_HostKeyQuestions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostkeyquestions.moc"
