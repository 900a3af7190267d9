// The worker side of an SSH forward: one thread and one poll() loop over the wake-up
// socket, the listener, the SSH session and every forwarded socket. Every libssh call for
// the forward happens on this thread, in non-blocking mode.

#include "sshforward.h"

#include "platform/socketuser.h"
#include "sshbridge.h"
#include "sshpump.h"
#include "sshsession.h"
#include "sshsocket.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <pthread.h>

namespace
{

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = SteadyClock::time_point;

/// Connections taken from the listener per turn of the loop; the rest wait in its queue,
/// so a flood of connections cannot hold up the data of the open ones.
constexpr int MaxAcceptsPerTurn = 4;
/// How long the listener rests when the system has no descriptors left.
constexpr milliseconds AcceptPause{100};
/// Refusals that follow each other within this time are reported as one.
constexpr seconds RefusalQuiet{1};
/// A flood that goes on is reported at least this often.
constexpr seconds RefusalReportEvery{10};

/// Refused connections on the listener, reported together.
struct RefusalBurst {
    int count = 0;
    quint16 localPort = 0;
    quint16 firstPeerPort = 0;
    QString firstWhy;
    TimePoint firstAt;
    TimePoint lastAt;

    TimePoint reportAt() const
    {
        return std::min(lastAt + RefusalQuiet, firstAt + RefusalReportEvery);
    }
    QString text() const;
};

QString RefusalBurst::text() const
{
    if (count == 1)
        return QStringLiteral("Verbinding op lokale poort %1 vanaf poort %2 gesloten: %3")
            .arg(localPort)
            .arg(firstPeerPort)
            .arg(firstWhy);
    const auto span = std::chrono::ceil<seconds>(lastAt - firstAt).count();
    return QStringLiteral("%1 verbindingen op lokale poort %2 gesloten binnen %3 s. De eerste, "
                          "vanaf poort %4: %5")
        .arg(count)
        .arg(localPort)
        .arg(std::max<qint64>(1, span))
        .arg(firstPeerPort)
        .arg(firstWhy);
}

class Forward
{
public:
    explicit Forward(std::shared_ptr<ForwardState> state);
    Forward(const Forward&) = delete;
    Forward& operator=(const Forward&) = delete;
    ~Forward();

    void run();

private:
    int pollTimeout() const;
    void handleWake();
    void closeListener();
    void acceptConnections();
    /// Why the connection on fd from peer is not served; "" when it comes from this program
    /// or one it started (see TcpSocketUser). Another program is named only when
    /// nameProgram: finding it costs more than the refusal itself.
    QString refusal(Socket fd, const sockaddr_in& peer, bool nameProgram, quint16& localPort) const;
    void countRefusal(quint16 localPort, quint16 peerPort, const QString& why);
    /// Reports the refusals counted so far when their burst is over.
    void reportRefusals(bool now);
    void advanceSession(bool setupReady);
    void openChannels();
    /// The session failed or was lost: the connections on it end with it. Those still
    /// waiting get a new session when a working one was lost, and end when making one
    /// failed: none waits for a server that is not there.
    void endLinks(bool lostWorking);

    std::shared_ptr<ForwardState> m_state;
    SshSession m_session;
    BytePump m_pump;
    // After the session: the links' channels go before it.
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<pollfd> m_pollFds;
    Socket m_listenFd = NoSocket;
    /// Set while the listener rests after the system ran out of descriptors.
    std::optional<TimePoint> m_acceptsPausedUntil;
    bool m_shortageNoted = false;
    std::optional<RefusalBurst> m_refusals;
};

Forward::Forward(std::shared_ptr<ForwardState> state)
    : m_state(std::move(state)), m_session(*m_state, [this](bool lost) { endLinks(lost); }),
      m_listenFd(m_state->listenFd)
{
}

Forward::~Forward()
{
    reportRefusals(true);
    m_links.clear();
    closeListener();
}

void Forward::run()
{
    while (!m_state->stopRequested) {
        m_pollFds.clear();
        m_pollFds.push_back({m_state->wakeUp.socket(), POLLIN, 0});
        if (m_acceptsPausedUntil && SteadyClock::now() >= *m_acceptsPausedUntil)
            m_acceptsPausedUntil.reset();
        if (m_listenFd != NoSocket && !m_acceptsPausedUntil)
            m_pollFds.push_back({m_listenFd, POLLIN, 0});
        const pollfd setup = m_session.setupPoll();
        if (setup.fd != NoSocket)
            m_pollFds.push_back(setup);
        const pollfd session = m_session.sessionPoll();
        if (session.fd != NoSocket)
            m_pollFds.push_back(session);
        const size_t firstLink = m_pollFds.size();
        for (const auto& link : m_links)
            m_pollFds.push_back({link->fd, link->pollEvents(), 0});

        if (Sockets::poll(m_pollFds.data(), m_pollFds.size(), pollTimeout()) < 0) {
            const int error = Sockets::lastError();
            if (!Sockets::interrupted(error)) {
                m_state->setError(QStringLiteral("De doorverbinding is gestopt: %1")
                                      .arg(Sockets::errorText(error)));
                break;
            }
        }

        if (m_pollFds[0].revents)
            handleWake();
        if (m_state->stopRequested)
            break;
        bool sessionReadable = false;
        bool setupReady = false;
        for (size_t i = 1; i < firstLink; ++i) {
            if (!m_pollFds[i].revents)
                continue;
            if (m_pollFds[i].fd == m_listenFd)
                acceptConnections();
            else if (m_pollFds[i].fd == setup.fd)
                setupReady = true;
            else if (m_pollFds[i].fd == session.fd)
                sessionReadable = true;
        }
        for (size_t i = firstLink; i < m_pollFds.size(); ++i)
            m_links[i - firstLink]->revents = m_pollFds[i].revents;

        if (sessionReadable)
            m_session.readIncoming();
        advanceSession(setupReady);
        if (m_session.ready()) {
            for (auto& link : m_links) {
                if (link->stage == Link::Stage::Open && m_pump.pump(*link))
                    m_session.noteTraffic();
            }
            m_session.keepAlive();
            m_session.checkAlive();
        }
        std::erase_if(m_links, [](const auto& link) { return link->done; });
        reportRefusals(false);
    }
}

int Forward::pollTimeout() const
{
    using std::chrono::duration_cast;
    if (m_session.ready()) {
        for (const auto& link : m_links) {
            // Data that libssh already holds does not wake poll(); look again at once.
            if (link->stage == Link::Stage::Opening)
                return 10;
            if (link->channelHoldsData())
                return 0;
        }
    }
    std::optional<TimePoint> wakeAt = m_session.wakeAt();
    for (const std::optional<TimePoint> other :
         {m_acceptsPausedUntil,
          m_refusals ? std::optional(m_refusals->reportAt()) : std::optional<TimePoint>()}) {
        if (other && (!wakeAt || *other < *wakeAt))
            wakeAt = other;
    }
    if (!wakeAt)
        return -1;
    return int(
        std::max<int64_t>(0, duration_cast<milliseconds>(*wakeAt - SteadyClock::now()).count()));
}

void Forward::handleWake()
{
    m_state->wakeUp.drain();
    if (m_state->stopAccepting)
        closeListener();
}

void Forward::closeListener()
{
    if (m_listenFd != NoSocket) {
        m_state->closeListener();
        m_listenFd = NoSocket;
    }
}

void Forward::acceptConnections()
{
    for (int accepted = 0; accepted < MaxAcceptsPerTurn; ++accepted) {
        sockaddr_in peer{};
        const Socket fd = Sockets::accept(m_listenFd, peer);
        if (fd == NoSocket) {
            const int error = Sockets::lastError();
            if (Sockets::wouldBlock(error) || Sockets::connectionAborted(error))
                return;
            if (Sockets::outOfResources(error)) {
                // The connection stays queued; the listener keeps its port and tries again.
                m_acceptsPausedUntil = SteadyClock::now() + AcceptPause;
                if (!std::exchange(m_shortageNoted, true))
                    m_state->note(QStringLiteral("Nieuwe verbindingen wachten even: %1")
                                      .arg(Sockets::errorText(error)));
                return;
            }
            // The listener itself broke (e.g. shut down from the UI thread).
            closeListener();
            return;
        }
        m_shortageNoted = false;
        if (m_session.blocked()) {
            Sockets::close(fd);
            continue;
        }
        quint16 localPort = 0;
        // A burst names the program of its first refusal only.
        const QString why = refusal(fd, peer, !m_refusals, localPort);
        if (!why.isEmpty()) {
            Sockets::close(fd);
            countRefusal(localPort, ntohs(peer.sin_port), why);
            continue;
        }
        Sockets::setNoDelay(fd);
        auto link = std::make_unique<Link>();
        link->fd = fd;
        link->clientPort = ntohs(peer.sin_port);
        m_links.push_back(std::move(link));
    }
}

QString Forward::refusal(Socket fd, const sockaddr_in& peer, bool nameProgram,
                         quint16& localPort) const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    SocketUser user;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET && peer.sin_family == AF_INET)
        user = TcpSocketUser(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                             ntohl(local.sin_addr.s_addr), ntohs(local.sin_port), nameProgram);
    localPort = ntohs(local.sin_port);
    switch (user.verdict) {
    case SocketUser::Verdict::ThisUser:
        return {};
    case SocketUser::Verdict::OtherUser:
        return QStringLiteral("die is van gebruiker %1, niet van deze gebruiker (%2).")
            .arg(user.owner, user.self);
    case SocketUser::Verdict::OtherProgram:
        return QStringLiteral("die is van een ander programma%1, niet van Werkplekpoort of het "
                              "programma dat het startte.")
            .arg(user.owner.isEmpty() ? QString() : QStringLiteral(", ") + user.owner);
    default:
        return QStringLiteral("de eigenaar is niet te bepalen.");
    }
}

void Forward::countRefusal(quint16 localPort, quint16 peerPort, const QString& why)
{
    const TimePoint now = SteadyClock::now();
    if (!m_refusals)
        m_refusals = RefusalBurst{0, localPort, peerPort, why, now, now};
    ++m_refusals->count;
    m_refusals->lastAt = now;
}

void Forward::reportRefusals(bool now)
{
    if (m_refusals && (now || SteadyClock::now() >= m_refusals->reportAt())) {
        m_state->refuse(m_refusals->text());
        m_refusals.reset();
    }
}

void Forward::advanceSession(bool setupReady)
{
    const bool waiting = std::any_of(m_links.begin(), m_links.end(), [](const auto& link) {
        return link->stage == Link::Stage::WaitingSession;
    });
    if (m_session.phase() == SshSession::Phase::None && waiting)
        m_session.start();
    m_session.advance(setupReady);
    if (m_session.ready())
        openChannels();
}

void Forward::openChannels()
{
    const auto& settings = m_state->settings;
    const QByteArray target = settings.targetHost.toUtf8();
    for (auto& link : m_links) {
        if (link->stage == Link::Stage::WaitingSession) {
            link->channel = ssh_channel_new(m_session.handle());
            link->stage = Link::Stage::Opening;
        }
        if (link->stage != Link::Stage::Opening)
            continue;
        const int rc = ssh_channel_open_forward(link->channel, target.constData(),
                                                settings.targetPort, "127.0.0.1", link->clientPort);
        if (rc == SSH_OK) {
            link->stage = Link::Stage::Open;
            link->revents = POLLIN;
        } else if (rc == SSH_ERROR) {
            m_state->setError(QStringLiteral("SSH-server %1 kan %2 poort %3 niet bereiken: %4")
                                  .arg(m_session.server(), settings.targetHost)
                                  .arg(settings.targetPort)
                                  .arg(m_session.sshError()));
            link->done = true;
        }
    }
}

void Forward::endLinks(bool lostWorking)
{
    for (auto& link : m_links) {
        if (link->stage != Link::Stage::WaitingSession || !lostWorking)
            link->done = true;
    }
    std::erase_if(m_links, [](const auto& link) { return link->done; });
}

} // namespace

void runForward(std::shared_ptr<ForwardState> state)
{
    ::pthread_setname_np(::pthread_self(), "ssh-forward");
    {
        Forward forward(state);
        forward.run();
    }
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finishedCondition.notify_all();
}
