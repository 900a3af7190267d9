/*
 * Runs the look-up as a getent child process that writes to a non-blocking pipe. start spawns the
 * child, the caller polls fd() for reading and calls read() until it returns true, and abandon
 * kills and reaps the child and closes the pipe. Running holds the child's pid and the pipe's read
 * end, and -1 in either field means there is none.
 */
#include "sshlookup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

struct NameLookup::Running {
    pid_t pid = -1;
    int fd = -1;
};

NameLookup::NameLookup() : m_running(std::make_unique<Running>()) {}

NameLookup::~NameLookup()
{
    abandon();
}

Socket NameLookup::fd() const
{
    return m_running->fd;
}

bool NameLookup::start(const QByteArray& name)
{
    const auto fail = [this](int error) {
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return false;
    };
    int out[2];
    // With O_CLOEXEC, neither pipe end leaks into the child except the copy that dup2 puts on its
    // stdout.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return fail(errno);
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
    const int rc = ::posix_spawnp(&m_running->pid, "getent", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        m_running->pid = -1;
        return fail(rc);
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    m_running->fd = out[0];
    m_output.clear();
    return true;
}

bool NameLookup::read()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_running->fd, buffer, sizeof buffer);
        if (n > 0) {
            // Output past MaxOutput is still read but dropped, so the child never stalls on a full
            // pipe. One chunk can take m_output up to 4095 bytes past the limit.
            if (m_output.size() < MaxOutput)
                m_output.append(buffer, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return false;
        } else {
            // n == 0 is end of file. Any other error also ends the look-up, with what was read so
            // far.
            break;
        }
    }
    abandon();
    return true;
}

void NameLookup::abandon()
{
    if (m_running->pid > 0) {
        ::kill(m_running->pid, SIGKILL);
        // Waiting reaps the killed child so that it leaves no zombie, and an interrupted wait is
        // retried.
        while (::waitpid(m_running->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_running->pid = -1;
    }
    if (m_running->fd >= 0) {
        ::close(m_running->fd);
        m_running->fd = -1;
    }
}
