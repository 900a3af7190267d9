/*
 * Runs one accepted SSH connection on its own loop: run sets the libssh callbacks and does the key
 * exchange, then serve polls the session, the server's stop descriptor and every forward socket
 * through one ssh_event. The static callbacks get the Session or Forward back through their
 * userdata pointer and only set flags or queue forwards, and serve reacts to those flags between
 * poll rounds. updateForwards keeps each forward's registered poll events in step with what it
 * wants and drops finished forwards.
 */
#include "session.h"

#include "serverlog.h"
#include "statefolder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr long KeyExchangeTimeoutSeconds = 10;
constexpr auto LoginGraceTime = std::chrono::seconds(60);
constexpr int ConnectTimeoutMs = 3000;
// How often a session that runs looks for the switch ssh-drop-running.
constexpr auto DropSwitchInterval = std::chrono::milliseconds(200);
const std::string LoginName = "rdpuser";

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guess was right.
bool sameSecret(const std::string& given, const std::string& expected)
{
    // A length mismatch alone already makes the result false; the shorter string is padded with
    // zeros so every position up to the longer length is still compared, e.g. "abc" against "abd"
    // differs only at index 2.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    const std::size_t length = std::max(given.size(), expected.size());
    for (std::size_t i = 0; i < length; ++i) {
        const char a = i < given.size() ? given[i] : 0;
        const char b = i < expected.size() ? expected[i] : 0;
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

// A non-blocking TCP connection to the target, or -1 after a refusal or the time-out.
int connectTo(const sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A non-blocking connect normally reports EINPROGRESS; any other failure falls through with
    // result nonzero and the socket is closed.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = ETIMEDOUT;
        socklen_t length = sizeof error;
        // If poll times out or fails, error keeps ETIMEDOUT; otherwise SO_ERROR gives the
        // connect's real outcome, zero meaning connected.
        if (::poll(&waiting, 1, ConnectTimeoutMs) == 1)
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        result = error == 0 ? 0 : -1;
    }
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

Session::Session(ssh_session session, const ServerContext& context, SessionSwitches switches,
                 std::string peer)
    : session_(session), context_(context), switches_(switches), peer_(std::move(peer))
{
}

Session::~Session()
{
    // Forward fds are removed from the event while the Forward objects still exist, because the
    // event holds a pointer to each as callback data.
    for (const auto& forward : forwards_) {
        if (forward->registeredEvents != 0)
            ssh_event_remove_fd(event_, forward->fd());
    }
    forwards_.clear();
    if (event_ != nullptr) {
        ssh_event_remove_fd(event_, context_.stopFd);
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    ssh_disconnect(session_);
    ssh_free(session_);
}

void Session::run()
{
    serverCallbacks_.userdata = this;
    serverCallbacks_.auth_password_function = &Session::onPassword;
    ssh_callbacks_init(&serverCallbacks_);
    ssh_set_server_callbacks(session_, &serverCallbacks_);
    ssh_set_message_callback(session_, &Session::onMessage, this);
    // The timeout bounds blocking libssh calls such as the key exchange; after the exchange the
    // session is switched to non-blocking and driven by the event loop.
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &KeyExchangeTimeoutSeconds);

    if (ssh_handle_key_exchange(session_) != SSH_OK) {
        context_.log.write(
            peer_ + " key exchange failed: " + ServerLog::printable(ssh_get_error(session_)));
        return;
    }
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
    ssh_set_blocking(session_, 0);

    // Watching stopFd on the same event lets a server shutdown wake a session that is blocked in
    // its poll.
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK ||
        ssh_event_add_fd(event_, context_.stopFd, POLLIN, &Session::onStop, this) != SSH_OK) {
        context_.log.write(peer_ + " cannot set up the session");
        return;
    }
    serve();
}

void Session::serve()
{
    using Clock = std::chrono::steady_clock;
    // The grace time counts from the end of the key exchange, not from the accept.
    const auto loginDeadline = Clock::now() + LoginGraceTime;
    auto nextDropCheck = Clock::now();
    bool droppedRunning = false;
    while (!stopping_ && !dropping_) {
        int timeout = static_cast<int>(DropSwitchInterval.count());
        if (!authenticated_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline - Clock::now());
            if (left.count() <= 0) {
                context_.log.write(peer_ + " no login in time, disconnecting");
                return;
            }
            // Before login the poll waits at most until the deadline: with 60 s of grace and 45 s
            // gone, the timeout is 15000 ms, and the next round sees no time left and disconnects.
            timeout = static_cast<int>(left.count());
        } else if (Clock::now() >= nextDropCheck) {
            nextDropCheck = Clock::now() + DropSwitchInterval;
            if (context_.state.hasSwitch("ssh-drop-running")) {
                // Cut like a lost connection: no channel closes, no disconnect message.
                ::shutdown(ssh_get_fd(session_), SHUT_RDWR);
                droppedRunning = dropping_ = true;
                break;
            }
        }
        if (ssh_event_dopoll(event_, timeout) == SSH_ERROR)
            break;
        // A closed status ends the loop even when dopoll reported no error, for instance after the
        // client disconnects.
        if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))
            break;
        // Run after every poll round, because the callbacks may have added forwards or changed
        // what a forward is waiting for.
        updateForwards();
    }
    if (droppedRunning)
        context_.log.write(peer_ + " session dropped (switch ssh-drop-running)");
    else if (dropping_)
        context_.log.write(peer_ + " session dropped (switch ssh-drop-sessions)");
    else if (stopping_)
        context_.log.write(peer_ + " session ended: server stops");
    else
        context_.log.write(peer_ + " session ended");
}

void Session::updateForwards()
{
    for (auto it = forwards_.begin(); it != forwards_.end();) {
        Forward& forward = **it;
        forward.settle();
        const short wanted = forward.finished() ? 0 : forward.wantedEvents();
        // Re-registering only on a change avoids removing and adding the same fd each round;
        // registeredEvents records what the event currently holds for this forward.
        if (wanted != forward.registeredEvents) {
            if (forward.registeredEvents != 0)
                ssh_event_remove_fd(event_, forward.fd());
            // An fd without events would still report hang-ups and spin the loop.
            if (wanted != 0)
                ssh_event_add_fd(event_, forward.fd(), wanted, &Session::onSocketReady, &forward);
            forward.registeredEvents = wanted;
        }
        // A finished forward wants no events, so it was taken out of the event above before it is
        // erased here.
        if (forward.finished())
            it = forwards_.erase(it);
        else
            ++it;
    }
}

int Session::onPassword(ssh_session, const char* user, const char* password, void* self)
{
    auto* session = static_cast<Session*>(self);
    const ServerContext& context = session->context_;
    // Every attempt is counted, including ones refused by the switch or with an empty user.
    context.logins.count();
    const std::string who = ServerLog::printable(user ? user : "");
    if (session->switches_.refuseLogins) {
        context.log.write(session->peer_ + " login refused for " + who +
                          " (switch ssh-refuse-logins)");
        return SSH_AUTH_DENIED;
    }
    const bool rightUser = user != nullptr && user == LoginName;
    // An empty configured password never matches, so a missing password file lets nobody log in.
    const bool rightPassword =
        password != nullptr && !context.password.empty() && sameSecret(password, context.password);
    if (!rightUser || !rightPassword) {
        context.log.write(session->peer_ + " login failed for " + who +
                          (rightUser ? " (wrong password)" : " (unknown user)"));
        return SSH_AUTH_DENIED;
    }
    context.log.write(session->peer_ + " login accepted for " + who);
    session->authenticated_ = true;
    return SSH_AUTH_SUCCESS;
}

int Session::onMessage(ssh_session, ssh_message message, void* self)
{
    auto* session = static_cast<Session*>(self);
    // Until login, every message, including channel opens, gets libssh's default answer, so no
    // forward can be opened.
    if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN || !session->authenticated_)
        return 1; // libssh's default answer
    if (session->switches_.dropSessions) {
        session->dropping_ = true;
        // Session-level requests other than channel opens also get the default answer.
        return 0; // unanswered: the session is closed right after this poll round
    }
    if (ssh_message_subtype(message) != SSH_CHANNEL_DIRECT_TCPIP) {
        session->context_.log.write(session->peer_ + " refused a channel that is no forward");
        return 1;
    }
    // A false result means no reply was sent yet, so libssh answers with its default refusal.
    return session->openForward(message) ? 0 : 1;
}

bool Session::openForward(ssh_message message)
{
    const char* destination = ssh_message_channel_request_open_destination(message);
    const std::string host = destination ? destination : "";
    const int port = ssh_message_channel_request_open_destination_port(message);
    const std::string target = ServerLog::printable(host) + ":" + std::to_string(port);

    // The target is checked before any connection is made; the web port 80 request is redirected
    // to context_.webPort.
    const auto address = context_.state.resolveTarget(host, port, context_.webPort);
    if (!address) {
        context_.log.write(peer_ + " forward to " + target + " refused: target not allowed");
        return false;
    }
    const int fd = connectTo(*address);
    if (fd < 0) {
        context_.log.write(peer_ + " forward to " + target + " failed: no connection");
        return false;
    }
    // The channel is accepted only after the local connection succeeded, so the client never sees
    // an open channel with nothing behind it.
    ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
    if (channel == nullptr) {
        ::close(fd);
        context_.log.write(peer_ + " forward to " + target + " failed: channel not opened");
        return true; // answered already, or the session is gone
    }
    forwards_.push_back(std::make_unique<Forward>(channel, fd));
    context_.log.write(peer_ + " forward to " + target + " opened");
    return true;
}

int Session::onSocketReady(int, int revents, void* forward)
{
    static_cast<Forward*>(forward)->onSocketEvent(revents);
    return 0;
}

int Session::onStop(int, int, void* self)
{
    // Only a flag is set here; serve leaves its loop after the current poll round.
    static_cast<Session*>(self)->stopping_ = true;
    return 0;
}
