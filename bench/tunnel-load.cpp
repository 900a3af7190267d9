// Many connections at once through one SshTunnel against the test school's SSH server, with an
// echo server behind the forward; every byte that comes back is checked. Four rounds:
//   load  all connections carry their full size both ways;
//   flood the same while another user (nobody; needs root) opens connections to the forward
//         as fast as it can: nothing may be lost and the throughput stays within 20 %;
//   drop  the server cuts the SSH session in the middle of the transfers (ssh-drop-running):
//         every connection must end promptly, the next one works with one new login;
//   kill  the server is killed in the middle of the transfers and started again: every
//         connection ends promptly, one made while it is down is closed promptly, and the
//         forward carries the next connection after the restart with one new login.
// The last line: "connections=N lost_bytes=L corrupt=C hung=H logins_after_drop=D".
//
// Usage: tunnel-load [--connections N] [--mib M]   (defaults 64 and 256: M MiB each way)

#include "hostkeyanswers.h"
#include "ssh/sshtunnel.h"
#include "sshtestsupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t BufferSize = 256 * 1024;
// A connection that moves no byte for this long counts as hung.
constexpr auto StallLimit = 60s;
// After a cut or a kill, every connection must have ended within this time.
constexpr auto PromptLimit = 5s;
constexpr qint64 Mebibyte = 1024 * 1024;

quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/// Bytes offset..offset+size of the pseudo-random stream of seed; any stretch can be made on
/// its own, so the receiver checks each piece as it comes.
void fillStream(quint64 seed, qint64 offset, char* out, size_t size)
{
    const quint64 key = mix(seed);
    while (size > 0) {
        const quint64 word = mix(key ^ quint64(offset / 8));
        const size_t skip = size_t(offset % 8);
        const size_t n = std::min(size, 8 - skip);
        std::memcpy(out, reinterpret_cast<const char*>(&word) + skip, n);
        out += n;
        offset += qint64(n);
        size -= n;
    }
}

bool sendAll(int fd, const char* data, size_t size, std::atomic<qint64>& counter,
             std::atomic<Clock::rep>& progress)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        counter += n;
        progress = Clock::now().time_since_epoch().count();
    }
    return true;
}

/// One connection through the forward: sends size bytes of its stream, then half-closes,
/// while it reads the echo and compares it with the stream. Runs on threads of its own.
class LoadClient
{
public:
    LoadClient(quint16 port, qint64 size, quint64 seed) : m_size(size), m_seed(seed)
    {
        m_progress = Clock::now().time_since_epoch().count();
        m_fd = connectTo("127.0.0.1", port);
        if (m_fd < 0) {
            m_ended = true;
            return;
        }
        // The bench itself decides when a silent connection counts as hung.
        timeval none{0, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        m_writer = std::thread([this] { write(); });
        m_reader = std::thread([this] { read(); });
    }
    ~LoadClient()
    {
        abort();
        if (m_writer.joinable())
            m_writer.join();
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool ended() const { return m_ended; }
    bool corrupt() const { return m_corrupt; }
    bool complete() const { return m_ended && !m_corrupt && m_received == m_size; }
    qint64 received() const { return m_received; }
    qint64 size() const { return m_size; }
    Clock::time_point endedAt() const { return Clock::time_point(Clock::duration(m_endedAt)); }
    Clock::time_point lastProgress() const
    {
        return Clock::time_point(Clock::duration(m_progress));
    }
    /// Ends a connection that hangs, so that its threads return.
    void abort()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    void write()
    {
        std::vector<char> buffer(BufferSize);
        for (qint64 offset = 0; offset < m_size;) {
            const size_t n = size_t(std::min<qint64>(qint64(buffer.size()), m_size - offset));
            fillStream(m_seed, offset, buffer.data(), n);
            if (!sendAll(m_fd, buffer.data(), n, m_sent, m_progress))
                return;
            offset += qint64(n);
        }
        ::shutdown(m_fd, SHUT_WR);
    }

    void read()
    {
        std::vector<char> buffer(BufferSize);
        std::vector<char> expected(BufferSize);
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            m_progress = Clock::now().time_since_epoch().count();
            if (!m_corrupt) {
                fillStream(m_seed, m_received, expected.data(), size_t(n));
                if (std::memcmp(buffer.data(), expected.data(), size_t(n)) != 0 ||
                    m_received + n > m_size)
                    m_corrupt = true;
            }
            m_received += n;
        }
        m_endedAt = Clock::now().time_since_epoch().count();
        m_ended = true;
    }

    const qint64 m_size;
    const quint64 m_seed;
    int m_fd = -1;
    std::atomic<qint64> m_sent{0};
    std::atomic<qint64> m_received{0};
    std::atomic<bool> m_corrupt{false};
    std::atomic<bool> m_ended{false};
    std::atomic<Clock::rep> m_endedAt{0};
    std::atomic<Clock::rep> m_progress{0};
    std::thread m_writer;
    std::thread m_reader;
};

using Clients = std::vector<std::unique_ptr<LoadClient>>;

Clients startClients(quint16 port, int count, qint64 size, quint64 firstSeed)
{
    Clients clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<LoadClient>(port, size, firstSeed + quint64(i)));
    return clients;
}

/// Runs the event loop (the tunnel asks its questions there) until done() or the limit.
template <typename Done> bool pumpUntil(Done done, std::chrono::milliseconds limit)
{
    return QTest::qWaitFor(done, int(limit.count()));
}

/// Waits until every client ended or stalled; stalled ones are ended and counted.
int finishOrCountHung(Clients& clients)
{
    int hung = 0;
    for (;;) {
        const bool settled = pumpUntil(
            [&] {
                return std::all_of(clients.begin(), clients.end(), [](const auto& client) {
                    return client->ended() || Clock::now() - client->lastProgress() > StallLimit;
                });
            },
            24h);
        if (settled)
            break;
    }
    for (auto& client : clients) {
        if (!client->ended()) {
            ++hung;
            client->abort();
        }
    }
    return hung;
}

/// What a round of full transfers moved, and what it lost.
struct LoadResult {
    qint64 lostBytes = 0;
    int corrupt = 0;
    qint64 moved = 0;
};

LoadResult judgeLoad(const Clients& clients)
{
    LoadResult result;
    for (const auto& client : clients) {
        result.lostBytes += client->size() - std::min(client->size(), client->received());
        result.corrupt += client->corrupt() ? 1 : 0;
        result.moved += client->received();
    }
    return result;
}

/// Waits until every client has received at least bytes (or ended).
void waitForMiddle(const Clients& clients, qint64 bytes)
{
    pumpUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [&](const auto& client) {
                return client->ended() || client->received() >= bytes;
            });
        },
        10min);
}

struct CutResult {
    int affected = 0;
    int hung = 0;
    int corrupt = 0;
    qint64 slowestEndMs = 0;
};

/// After a cut at cutAt: how many connections were still running, how long the slowest
/// took to end, and which did not end within PromptLimit.
CutResult judgeCut(Clients& clients, Clock::time_point cutAt, const std::vector<bool>& running)
{
    pumpUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& client) { return client->ended(); });
        },
        PromptLimit + 1s);
    CutResult result;
    for (size_t i = 0; i < clients.size(); ++i) {
        LoadClient& client = *clients[i];
        if (client.corrupt())
            ++result.corrupt;
        if (!running[i])
            continue;
        ++result.affected;
        if (!client.ended() || client.endedAt() - cutAt > PromptLimit) {
            ++result.hung;
            client.abort();
            continue;
        }
        result.slowestEndMs = std::max<qint64>(
            result.slowestEndMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(client.endedAt() - cutAt)
                .count());
    }
    return result;
}

std::vector<bool> stillRunning(const Clients& clients)
{
    std::vector<bool> running;
    for (const auto& client : clients)
        running.push_back(!client->ended());
    return running;
}

/// One small connection that must come back whole.
bool nextConnectionWorks(quint16 port, quint64 seed)
{
    Clients one = startClients(port, 1, Mebibyte, seed);
    finishOrCountHung(one);
    return one.front()->complete();
}

/// Another user's connections to the forward, one after the other as fast as they go, each
/// kept open while the next 63 are made, until stopped. Runs on a thread of its own.
class Flood
{
public:
    Flood(quint32 user, quint16 port)
    {
        m_thread = std::thread([this, user, port] { run(user, port); });
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }
    int made() const { return m_made; }

private:
    void run(quint32 user, quint16 port)
    {
        // The file-system id is the thread's own.
        ::setfsuid(user);
        std::deque<int> open;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!m_stop) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
                ++m_made;
            open.push_back(fd);
            if (open.size() > 64) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (const int fd : open)
            ::close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_made{0};
    std::thread m_thread;
};

/// The connections a refusal report counts: one, or the number it starts with.
int refusedIn(const QString& report)
{
    if (report.startsWith(QLatin1String("Verbinding op")))
        return 1;
    const QRegularExpressionMatch count =
        QRegularExpression(QStringLiteral("^(\\d+) verbindingen")).match(report);
    return count.hasMatch() ? count.captured(1).toInt() : 0;
}

struct Options {
    int connections = 64;
    qint64 mib = 256;
};

bool parse(const QStringList& arguments, Options& options)
{
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size())
            return false;
        bool ok = false;
        const qint64 value = arguments[i + 1].toLongLong(&ok);
        if (!ok || value < 1)
            return false;
        if (arguments[i] == QLatin1String("--connections"))
            options.connections = int(std::min<qint64>(value, 1000));
        else if (arguments[i] == QLatin1String("--mib"))
            options.mib = value;
        else
            return false;
    }
    return true;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: tunnel-load [--connections N] [--mib M]\n");
        return 2;
    }
    const qint64 size = options.mib * Mebibyte;
    // How far every connection has come when the server goes away.
    const qint64 middle = std::clamp<qint64>(size / 8, 1, 16 * Mebibyte);

    TcpTarget echo(TcpTarget::Mode::Echo, "127.0.0.1");
    SchoolSshServer server;
    QString why = server.start(QStringLiteral(WPP_SCHOOL_SSHD), TestPassword, echo.port());
    if (!why.isEmpty()) {
        std::fprintf(stderr, "school-sshd: %s\n", qPrintable(why));
        return 2;
    }
    const quint16 sshPort = server.port();
    QTemporaryDir dataDir;
    SshTunnel tunnel(dataDir.filePath(QStringLiteral("known_hosts")));
    HostKeyAnswers answers; // trusts the school's key at first contact
    answers.attach(tunnel);
    tunnel.SetServerHost(QStringLiteral("127.0.0.1"));
    tunnel.SetServerPort(sshPort);
    tunnel.SetLogin(QStringLiteral("rdpuser"));
    tunnel.SetPassword(TestPassword);
    tunnel.SetTargetHost(QStringLiteral("localhost"));
    tunnel.SetTargetPort(80);
    const quint16 port = freePort();
    if (!tunnel.StartListening(port)) {
        std::fprintf(stderr, "forward: %s\n", qPrintable(tunnel.LastErrorText()));
        return 2;
    }

    // Round 1: the full load.
    const auto loadStart = Clock::now();
    Clients clients = startClients(port, options.connections, size, 1000);
    int hung = finishOrCountHung(clients);
    const double loadSeconds = seconds(Clock::now() - loadStart);
    const LoadResult load = judgeLoad(clients);
    clients.clear();
    qint64 lostBytes = load.lostBytes;
    int corrupt = load.corrupt;
    const double quietRate = double(load.moved) / double(Mebibyte) / loadSeconds;
    std::printf("load: connections=%d mib_each_way=%lld seconds=%.1f mib_per_s_each_way=%.1f "
                "lost_bytes=%lld corrupt=%d hung=%d\n",
                options.connections, options.mib, loadSeconds, quietRate, lostBytes, corrupt, hung);
    std::fflush(stdout);

    // Round 2: the same load while another user floods the listener.
    bool floodOk = true;
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) {
        std::printf("flood: skipped (needs root and the user nobody)\n");
    } else {
        int refused = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&tunnel, &SshTunnel::connectionRefused,
                             [&](const QString& report) { refused += refusedIn(report); });
        const auto floodStart = Clock::now();
        clients = startClients(port, options.connections, size, 1500);
        int flooded = 0;
        int floodHung = 0;
        {
            Flood flood(nobody->pw_uid, port);
            floodHung = finishOrCountHung(clients);
            flooded = flood.made();
        }
        const double floodSeconds = seconds(Clock::now() - floodStart);
        const LoadResult floodLoad = judgeLoad(clients);
        clients.clear();
        // The last burst is reported once it has been quiet for a second.
        pumpUntil([&] { return refused >= flooded; }, 15s);
        QObject::disconnect(counting);
        const double floodRate = double(floodLoad.moved) / double(Mebibyte) / floodSeconds;
        const double ratio = floodRate / quietRate;
        std::printf("flood: connections=%d flood_connections=%d refused=%d seconds=%.1f "
                    "mib_per_s_each_way=%.1f vs_load=%.2f lost_bytes=%lld corrupt=%d hung=%d\n",
                    options.connections, flooded, refused, floodSeconds, floodRate, ratio,
                    floodLoad.lostBytes, floodLoad.corrupt, floodHung);
        std::fflush(stdout);
        lostBytes += floodLoad.lostBytes;
        corrupt += floodLoad.corrupt;
        hung += floodHung;
        floodOk = ratio >= 0.8 && refused >= flooded;
    }

    // Round 3: the server cuts the session in the middle of the transfers.
    const int loginsBeforeDrop = server.logins();
    clients = startClients(port, options.connections, size, 2000);
    waitForMiddle(clients, middle);
    std::vector<bool> running = stillRunning(clients);
    Clock::time_point cutAt = Clock::now();
    server.setSwitch(QStringLiteral("ssh-drop-running"), true);
    const CutResult drop = judgeCut(clients, cutAt, running);
    clients.clear();
    server.setSwitch(QStringLiteral("ssh-drop-running"), false);
    // Running sessions look at the switch every 0.2 s; a new one must not see it.
    QTest::qWait(500);
    const bool dropNext = nextConnectionWorks(port, 3000);
    const int loginsAfterDrop = server.logins() - loginsBeforeDrop;
    if (!dropNext)
        std::fprintf(stderr, "after the drop: %s\n", qPrintable(tunnel.LastErrorText()));
    hung += drop.hung;
    corrupt += drop.corrupt;
    std::printf("drop: affected=%d slowest_end_ms=%lld corrupt=%d hung=%d next_connection=%s "
                "logins_after_drop=%d\n",
                drop.affected, drop.slowestEndMs, drop.corrupt, drop.hung,
                dropNext ? "ok" : "failed", loginsAfterDrop);
    std::fflush(stdout);

    // Round 4: the server is killed in the middle of the transfers, then started again.
    clients = startClients(port, options.connections, size, 4000);
    waitForMiddle(clients, middle);
    running = stillRunning(clients);
    cutAt = Clock::now();
    server.kill();
    const CutResult kill = judgeCut(clients, cutAt, running);
    clients.clear();
    // While the server is down, a new connection is closed, not left waiting.
    const auto downStart = Clock::now();
    Clients down = startClients(port, 1, Mebibyte, 5000);
    const bool downClosed =
        pumpUntil([&] { return down.front()->ended(); }, PromptLimit) && !down.front()->complete();
    const qint64 downMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - downStart).count();
    if (!downClosed)
        ++hung;
    down.clear();
    const int loginsBeforeRestart = server.logins();
    why = server.start(QStringLiteral(WPP_SCHOOL_SSHD), TestPassword, echo.port(), sshPort);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "school-sshd restart: %s\n", qPrintable(why));
        return 2;
    }
    const bool killNext = nextConnectionWorks(port, 6000);
    const int loginsAfterRestart = server.logins() - loginsBeforeRestart;
    hung += kill.hung;
    corrupt += kill.corrupt;
    std::printf("kill: affected=%d slowest_end_ms=%lld corrupt=%d hung=%d "
                "while_down=%s after_ms=%lld next_connection=%s logins_after_restart=%d\n",
                kill.affected, kill.slowestEndMs, kill.corrupt, kill.hung,
                downClosed ? "closed" : "hung", downMs, killNext ? "ok" : "failed",
                loginsAfterRestart);

    tunnel.CloseAll(1000);
    std::printf("connections=%d lost_bytes=%lld corrupt=%d hung=%d logins_after_drop=%d\n",
                options.connections, lostBytes, corrupt, hung, loginsAfterDrop);
    const bool ok = lostBytes == 0 && corrupt == 0 && hung == 0 && loginsAfterDrop == 1 &&
                    dropNext && killNext && loginsAfterRestart == 1 && floodOk;
    return ok ? 0 : 1;
}
