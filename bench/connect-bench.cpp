// Time from a press of "Verbinden" to the workstation list on screen, against the test school:
// the real SSH forward, the real request channel and the school's own scripts, in this process.
// The school's host key is known already (a first, untimed connect trusts it). Every round
// starts the program afresh on the same data folder, as a teacher does before a connect.
// The last line is "connect_ms_median=X floor_ms=Y": Y is the sum of the pauses that the road
// must make (the forward's first check and the two around the wake banner, 100 ms each).
//
// Usage: connect-bench [--rounds N]   (default 20)

#include "app/werkplekpoort.h"
#include "fakemessageboxes.h"
#include "fakepasswordstore.h"
#include "platform/clock.h"
#include "platform/tcptable.h"
#include "settings/ini.h"
#include "takeover/connectflow.h"
#include "takeover/frmconnectrdp.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

const QString LocationName = QStringLiteral("School");
// Pause(100) after the forward starts, and Pause(100) before and after the wake banner.
constexpr qint64 FloorMs = 3 * 100;

/// The test school with workstation addresses of its own, so that it runs beside the
/// end-to-end tests and a demo school.
class BenchSchool
{
public:
    BenchSchool()
    {
        QFile inventory(m_state.filePath(QStringLiteral("inventory.csv")));
        if (!inventory.open(QIODevice::WriteOnly))
            return;
        inventory.write("02:57:50:00:01:01,LOKAAL01,0,127.0.0.61,geen,1\n"
                        "02:57:50:00:01:02,LOKAAL02,1,127.0.0.62,geen,0\n"
                        "02:57:50:00:01:03,LOKAAL03,0,127.0.0.63,geen,0\n"
                        "02:57:50:00:01:04,LOKAAL04,1,127.0.0.64,j.jansen,1\n");
        inventory.close();
        QFile secret(m_state.filePath(QStringLiteral("password")));
        if (!secret.open(QIODevice::WriteOnly) ||
            !secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return;
        secret.write(password().toUtf8() + '\n');
        secret.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCHOOL_SSHD"),
                   QStringLiteral(WPP_BINARY_DIR "/tools/school-sim/sshd/school-sshd"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(WPP_SOURCE_DIR "/tools/school-sim/school-sim"),
                        {QStringLiteral("--state"), m_state.path()});
        QByteArray line;
        for (int i = 0;
             i < 300 && !line.contains('\n') && m_process.state() != QProcess::NotRunning; ++i) {
            m_process.waitForReadyRead(100);
            line += m_process.readAllStandardOutput();
        }
        static const QRegularExpression ready(QStringLiteral(R"(^ready ssh=127\.0\.0\.1:(\d+) )"));
        const auto match = ready.match(QString::fromUtf8(line));
        m_sshPort = match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    ~BenchSchool()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    bool isReady() const { return m_sshPort > 0; }
    int sshPort() const { return m_sshPort; }
    QString password() const { return QStringLiteral("bank-7-geheim"); }

private:
    QTemporaryDir m_state;
    QProcess m_process;
    int m_sshPort = 0;
};

/// Notes the moment a widget is shown.
class ShownAt : public QObject
{
public:
    explicit ShownAt(const QElapsedTimer& clock) : m_clock(clock) {}
    qint64 at = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && at < 0)
            at = m_clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& m_clock;
};

/// One start of the program on dataFolder; -1 when the list did not come, else the time from
/// the press to the list shown, in nanoseconds.
qint64 connectOnce(const QString& dataFolder, const BenchSchool& school, MessageBoxes& boxes)
{
    std::unique_ptr<Clock> clock = createSystemClock();
    FakePasswordStore passwords;
    passwords.put(LocationName, school.password());
    std::unique_ptr<TcpTable> table = createTcpTable();
    Werkplekpoort program({boxes, *clock, passwords, *table}, dataFolder);
    program.endProgram = [] {};
    QSignalSpy started(&program, &Werkplekpoort::started);
    if (!program.Init(QString()) || (started.isEmpty() && !started.wait()))
        return -1;
    if (!QTest::qWaitForWindowExposed(&program.main))
        return -1;
    if (program.main.cboProfiles->findText(LocationName) < 0)
        program.main.cboProfiles->addItem(LocationName);
    program.main.cboProfiles->setEditText(LocationName);

    QElapsedTimer timer;
    ShownAt shown(timer);
    program.list->installEventFilter(&shown);
    timer.start();
    // The connect goes on from the event loop; it has ended when its road says so.
    QSignalSpy connectEnded(program.flow.get(), &ConnectFlow::finished);
    QTest::mouseClick(program.main.cmdVerbindingMaken, Qt::LeftButton);
    const bool ended = !connectEnded.isEmpty() || connectEnded.wait(60000);
    const bool listed =
        ended && program.list->isVisible() && program.list->cboPCSelect->count() == 4;
    program.list->removeEventFilter(&shown);
    program.Shutdown();
    return listed ? shown.at : -1;
}

int rounds(const QStringList& arguments)
{
    if (arguments.size() == 1)
        return 20;
    bool ok = false;
    const int n = arguments.size() == 3 && arguments[1] == QLatin1String("--rounds")
                      ? arguments[2].toInt(&ok)
                      : 0;
    return ok && n > 0 ? n : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(argc, argv);
    const int count = rounds(app.arguments());
    if (count < 0) {
        std::fprintf(stderr, "usage: connect-bench [--rounds N]\n");
        return 2;
    }
    BenchSchool school;
    if (!school.isReady()) {
        std::fprintf(stderr, "the test school did not start\n");
        return 2;
    }
    QTemporaryDir data;
    const QString profile =
        data.filePath(QStringLiteral("MyPlaces/") + LocationName + QStringLiteral(".ini"));
    QDir().mkpath(data.filePath(QStringLiteral("MyPlaces")));
    WriteIniValue(profile, QStringLiteral("General"), QStringLiteral("ServerPort"),
                  QString::number(school.sshPort()));
    WriteIniValue(profile, QStringLiteral("Servers"), QStringLiteral("S1"),
                  QStringLiteral("127.0.0.1"));
    WriteIniValue(profile, QStringLiteral("pws"), QStringLiteral("P1"), QString());

    FakeMessageBoxes boxes; // trusts the school's key at the first connect
    if (connectOnce(data.path(), school, boxes) < 0) {
        std::fprintf(stderr, "the first connect did not reach the list\n");
        return 1;
    }
    const auto questions = boxes.boxes.size();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const qint64 ns = connectOnce(data.path(), school, boxes);
        if (ns < 0) {
            std::fprintf(stderr, "round %d did not reach the list\n", i + 1);
            return 1;
        }
        times.push_back(double(ns) / 1e6);
        std::printf("round %2d: %.1f ms\n", i + 1, times.back());
        std::fflush(stdout);
    }
    if (boxes.boxes.size() != questions) {
        std::fprintf(stderr, "a box was shown during the timed rounds: %s\n",
                     qPrintable(boxes.boxes.last().text));
        return 1;
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2
                              ? times[times.size() / 2]
                              : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("connect_ms_median=%.0f floor_ms=%lld\n", median, FloorMs);
    return median <= double(FloorMs + 150) ? 0 : 1;
}
