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
#include <pthread.h>

namespace
{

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
    /// True when the connection on fd from peer comes from a socket of this program or of one
    /// it started (see TcpSocketUser); otherwise reports why it is closed.
    bool fromOwnUser(Socket fd, const sockaddr_in& peer) const;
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
};

Forward::Forward(std::shared_ptr<ForwardState> state)
    : m_state(std::move(state)), m_session(*m_state, [this](bool lost) { endLinks(lost); }),
      m_listenFd(m_state->listenFd)
{
}

Forward::~Forward()
{
    m_links.clear();
    closeListener();
}

void Forward::run()
{
    while (!m_state->stopRequested) {
        m_pollFds.clear();
        m_pollFds.push_back({m_state->wakeUp.socket(), POLLIN, 0});
        if (m_listenFd != NoSocket)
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
    }
}

int Forward::pollTimeout() const
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (m_session.ready()) {
        for (const auto& link : m_links) {
            // Data that libssh already holds does not wake poll(); look again at once.
            if (link->stage == Link::Stage::Opening)
                return 10;
            if (link->channelHoldsData())
                return 0;
        }
    }
    const std::optional<SteadyClock::time_point> wakeAt = m_session.wakeAt();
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
    for (;;) {
        sockaddr_in peer{};
        const Socket fd = Sockets::accept(m_listenFd, peer);
        if (fd == NoSocket) {
            const int error = Sockets::lastError();
            if (Sockets::wouldBlock(error) || Sockets::connectionAborted(error))
                return;
            // The listener itself broke (e.g. shut down from the UI thread).
            closeListener();
            return;
        }
        if (m_session.blocked() || !fromOwnUser(fd, peer)) {
            Sockets::close(fd);
            continue;
        }
        Sockets::setNoDelay(fd);
        auto link = std::make_unique<Link>();
        link->fd = fd;
        link->clientPort = ntohs(peer.sin_port);
        m_links.push_back(std::move(link));
    }
}

bool Forward::fromOwnUser(Socket fd, const sockaddr_in& peer) const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    SocketUser user;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET && peer.sin_family == AF_INET)
        user = TcpSocketUser(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                             ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
    if (user.verdict == SocketUser::Verdict::ThisUser)
        return true;
    QString why;
    switch (user.verdict) {
    case SocketUser::Verdict::OtherUser:
        why = QStringLiteral("die is van gebruiker %1, niet van deze gebruiker (%2).")
                  .arg(user.owner, user.self);
        break;
    case SocketUser::Verdict::OtherProgram:
        why = QStringLiteral("die is van een ander programma (%1), niet van Werkplekpoort of "
                             "het programma dat het startte.")
                  .arg(user.owner);
        break;
    default:
        why = QStringLiteral("de eigenaar is niet te bepalen.");
    }
    m_state->refuse(QStringLiteral("Verbinding op lokale poort %1 vanaf poort %2 gesloten: %3")
                        .arg(ntohs(local.sin_port))
                        .arg(ntohs(peer.sin_port))
                        .arg(why));
    return false;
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
