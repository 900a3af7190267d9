// school-sshd: the test school's SSH server. Password login for rdpuser and
// direct-tcpip forwards to the school web server and the workstations, on
// 127.0.0.1 only.

#include "serverlog.h"
#include "session.h"
#include "statefolder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <libssh/server.h>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// Host key served by default.
const char* const MainKeyName = "ssh_host_ed25519_key";
// Host key served instead while the ssh-other-hostkey switch exists in the state folder.
const char* const OtherKeyName = "ssh_host_other_key";
// After the stop signal, sessions get this long to end before the process exits without cleanup.
constexpr auto SessionStopWait = std::chrono::seconds(5);

struct Options {
    std::string stateDir;
    int port = 0;
    // -1 means the option is missing, and parseOptions rejects that; --port may stay 0.
    int webPort = -1;
};

std::optional<int> portNumber(const std::string& text)
{
    // Only up to five digits pass, so stoi cannot throw. For example, "70000" is rejected below,
    // and "0" is accepted for --port.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value > 65535)
        return std::nullopt;
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes a value, so a trailing name without one makes the whole command line
        // invalid.
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--state") {
            options.stateDir = value;
        } else if (name == "--port" || name == "--web-port") {
            const auto port = portNumber(value);
            if (!port)
                return std::nullopt;
            (name == "--port" ? options.port : options.webPort) = *port;
        } else {
            return std::nullopt;
        }
    }
    if (options.stateDir.empty() || options.webPort <= 0)
        return std::nullopt;
    return options;
}

// Listens on 127.0.0.1 only; port 0 takes any free port. Returns the socket
// and the port it got, or -1.
int listenOnLoopback(int port, int& boundPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // SO_REUSEADDR lets a restarted server bind a port still held in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname reads back the real port when 0 was asked for.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(address.sin_port);
    return fd;
}

ssh_bind bindWithKey(ssh_key key)
{
    // A failed ssh_bind_new gives nullptr and skips the key import.
    ssh_bind bind = ssh_bind_new();
    if (bind != nullptr && ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_bind_free(bind);
        return nullptr;
    }
    return bind;
}

// The session threads. An ended thread is joined, so that nothing of it (OpenSSL's
// state for the thread included) outlives the server; the server waits for them at the end.
class SessionThreads
{
public:
    template <typename Work> void start(Work work)
    {
        std::lock_guard lock(mutex_);
        // Finished threads are joined on each start, so the list does not grow with every past
        // connection.
        joinEnded();
        auto ended = std::make_shared<bool>(false);
        std::thread thread([this, work = std::move(work), ended]() mutable {
            work();
            // The flag is set under the mutex so that waitForNone's predicate sees it together
            // with the notification.
            std::lock_guard lock(mutex_);
            *ended = true;
            changed_.notify_all();
        });
        threads_.push_back({std::move(thread), std::move(ended)});
    }
    bool waitForNone(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        // Returns false when some thread has still not finished after the limit.
        const bool none = changed_.wait_for(lock, limit, [this] {
            return std::all_of(threads_.begin(), threads_.end(),
                               [](const Running& r) { return *r.ended; });
        });
        // Only finished threads are joined; running ones stay in the list.
        joinEnded();
        return none;
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<bool> ended;
    };
    // With the lock held; an ended thread only has its exit left to do.
    void joinEnded()
    {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->ended) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Running> threads_;
};

std::string peerName(const sockaddr_in& peer)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

int fail(const std::string& message)
{
    std::cerr << "school-sshd: " << message << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: school-sshd --state DIR [--port N] --web-port N\n";
        return 2;
    }
    // Keys, log and counter are for this user only.
    ::umask(077);
    // With SIGPIPE ignored, writing to a closed peer gives an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // SIGTERM and SIGINT arrive through a descriptor, so that the accept loop ends cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any session thread exists, so every thread inherits the mask and the signals
    // arrive only through signalFd.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    int stopPipe[2];
    if (signalFd < 0 || ::pipe2(stopPipe, O_CLOEXEC) != 0)
        return fail("cannot set up signal handling");

    const StateFolder state(options->stateDir);
    ::mkdir(state.dir().c_str(), 0700);
    ServerLog log(state.file("ssh.log"));
    LoginCounter logins(state.file("logins"));

    const std::string password = state.readPassword();
    if (password.empty())
        return fail("no password in " + state.file("password"));

    ssh_init();
    std::string error;
    ssh_key mainKey = state.loadOrCreateHostKey(MainKeyName, error);
    // The second key is tried only if the first loaded, so error holds the first failure.
    ssh_key otherKey = mainKey ? state.loadOrCreateHostKey(OtherKeyName, error) : nullptr;
    if (mainKey == nullptr || otherKey == nullptr)
        return fail(error);
    // Each bind owns its key from here on.
    ssh_bind mainBind = bindWithKey(mainKey);
    ssh_bind otherBind = bindWithKey(otherKey);
    if (mainBind == nullptr || otherBind == nullptr)
        return fail("cannot load the host keys");

    int port = 0;
    const int listener = listenOnLoopback(options->port, port);
    if (listener < 0)
        return fail("cannot listen on 127.0.0.1:" + std::to_string(options->port) + ": " +
                    std::strerror(errno));
    log.write("listening on 127.0.0.1:" + std::to_string(port) + ", web server on port " +
              std::to_string(options->webPort));
    // With --port 0 this line is how the starting process learns the port.
    std::cout << "listening " << port << std::endl;

    const ServerContext context{state, log, logins, password, options->webPort, stopPipe[0]};
    SessionThreads sessions;
    // Index 0 is the listener and index 1 the signal descriptor.
    pollfd watched[2] = {{listener, POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log.write(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        // Any readiness on the signal descriptor stops accepting; the signal itself is never read.
        if (watched[1].revents != 0)
            break;
        if (watched[0].revents == 0)
            continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // TCP_NODELAY sends small SSH packets without delay.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::string name = peerName(peer);

        // Switches are read once per connection, so a test can change them between connections.
        const bool otherHostKey = state.hasSwitch("ssh-other-hostkey");
        const SessionSwitches switches{state.hasSwitch("ssh-refuse-logins"),
                                       state.hasSwitch("ssh-drop-sessions")};
        ssh_session session = ssh_new();
        if (session == nullptr ||
            ssh_bind_accept_fd(otherHostKey ? otherBind : mainBind, session, fd) != SSH_OK) {
            log.write(name + " cannot start a session");
            // The session owns the socket only once accept got that far.
            if (session == nullptr || ssh_get_fd(session) != fd)
                ::close(fd);
            ssh_free(session);
            continue;
        }
        log.write(name + " connected" + (otherHostKey ? " (other host key)" : ""));
        // The lambda copies session, switches and name; context is taken by reference and outlives
        // every session because main waits for them below.
        sessions.start([session, &context, switches, name] {
            Session(session, context, switches, name).run();
        });
    }

    ::close(listener);
    // Every session watches this pipe and ends when it becomes readable.
    if (::write(stopPipe[1], "x", 1) != 1)
        log.write("cannot tell the sessions to stop");
    if (!sessions.waitForNone(SessionStopWait)) {
        log.write("sessions still running at exit");
        // Destroying SessionThreads with joinable threads would call std::terminate. std::_Exit
        // leaves without running destructors or freeing the binds.
        std::_Exit(0);
    }
    ssh_bind_free(mainBind);
    ssh_bind_free(otherBind);
    ssh_finalize();
    log.write("stopped");
    return 0;
}
