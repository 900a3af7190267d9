#include "sshlookup.h"

#include <QList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<Endpoint> numericEndpoints(const QByteArray& address, quint16 port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::vector<Endpoint> endpoints;
    if (::getaddrinfo(address.constData(), QByteArray::number(port).constData(), &hints, &found) !=
        0)
        return endpoints;
    for (const addrinfo* info = found; info; info = info->ai_next) {
        Endpoint endpoint;
        std::memcpy(&endpoint.address, info->ai_addr, info->ai_addrlen);
        endpoint.length = info->ai_addrlen;
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    return endpoints;
}

bool NameLookup::start(const QByteArray& name)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QByteArray program("getent");
    QByteArray database("ahosts");
    QByteArray endOfOptions("--"); // a name that starts with "-" is no option
    QByteArray key = name;
    char* argv[] = {program.data(), database.data(), endOfOptions.data(), key.data(), nullptr};
    const int rc = ::posix_spawnp(&m_pid, "getent", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        m_pid = -1;
        errno = rc;
        return false;
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    m_fd = out[0];
    m_output.clear();
    return true;
}

bool NameLookup::read()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            if (m_output.size() < MaxOutput)
                m_output.append(buffer, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return false;
        } else {
            break;
        }
    }
    abandon();
    return true;
}

std::vector<Endpoint> NameLookup::endpoints(quint16 port) const
{
    std::vector<Endpoint> all;
    QList<QByteArray> seen;
    for (const QByteArray& line : m_output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || fields[1] != "STREAM" || seen.contains(fields[0]))
            continue;
        seen.append(fields[0]);
        for (const Endpoint& endpoint : numericEndpoints(fields[0], port))
            all.push_back(endpoint);
    }
    return all;
}

void NameLookup::abandon()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
