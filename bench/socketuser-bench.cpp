// The time the forwards spend on each accepted connection to learn whose it is
// (TcpSocketUser), for a connection of this process, of a program it started, and of a
// program started detached (refused, after a search of every process for its name), each
// held open by curl waiting for an answer; beside it the question to the kernel alone
// (TcpSocketOwner), which is all a check by user asks.
// The last line: "kernel_us=K own_us=A started_us=B other_us=C processes=P descriptors=D"
// (microseconds per lookup, the mean of --rounds lookups; P and D: the processes the system
// shows and their descriptors).
//
// Usage: socketuser-bench [--rounds N]   (default 20)

#include "platform/processstart.h"
#include "platform/socketuser.h"
#include "platform/tcptable.h"
#include "platform/watchedprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

namespace
{

constexpr quint32 Loopback = 0x7F000001;

enum class Connector { Kernel, ThisProcess, Started, Detached };

/// Microseconds per lookup of a connection made by connector; -1 when it has the wrong
/// verdict or was not made.
double lookup(Connector connector, int rounds)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return -1;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    const QStringList arguments{QStringLiteral("-s"), QStringLiteral("--max-time"),
                                QStringLiteral("300"),
                                QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())};
    QTcpSocket own;
    WatchedProcess started;
    SocketUser::Verdict expected = SocketUser::Verdict::ThisUser;
    switch (connector) {
    case Connector::Kernel:
    case Connector::ThisProcess:
        own.connectToHost(QHostAddress::LocalHost, server.serverPort());
        break;
    case Connector::Started:
        started.start(curl, arguments, {});
        break;
    case Connector::Detached:
        if (!ProcessStart::StartDetached(curl, arguments).isEmpty())
            return -1;
        expected = SocketUser::Verdict::OtherProgram;
        break;
    }
    if (!server.waitForNewConnection(30000))
        return -1;
    QTcpSocket* accepted = server.nextPendingConnection();
    QElapsedTimer clock;
    clock.start();
    bool right = true;
    for (int i = 0; i < rounds; ++i)
        right =
            right &&
            TcpSocketUser(Loopback, accepted->peerPort(), Loopback, server.serverPort()).verdict ==
                expected;
    const double micros = double(clock.nsecsElapsed()) / 1000.0 / rounds;
    accepted->abort();
    return right ? micros : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 20;
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--rounds"));
    if (at > 0 && at + 1 < arguments.size())
        rounds = qMax(1, arguments[at + 1].toInt());
    const double kernel = lookup(Connector::Kernel, rounds);
    const double own = lookup(Connector::ThisProcess, rounds);
    const double started = lookup(Connector::Started, rounds);
    const double other = lookup(Connector::Detached, rounds);
    const QStringList numbers = QDir(QStringLiteral("/proc"))
                                    .entryList(QDir::Dirs)
                                    .filter(QRegularExpression(QStringLiteral("^\\d+$")));
    qsizetype descriptors = 0;
    for (const QString& pid : numbers)
        descriptors += QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System).size();
    std::printf("kernel_us=%.1f own_us=%.1f started_us=%.1f other_us=%.1f processes=%lld "
                "descriptors=%lld\n",
                kernel, own, started, other, static_cast<long long>(numbers.size()),
                static_cast<long long>(descriptors));
    return kernel < 0 || own < 0 || started < 0 || other < 0 ? 1 : 0;
}
