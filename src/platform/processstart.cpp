#include "processstart.h"

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ProcessStart
{

QString FindProgram(const QStringList& names)
{
    for (const QString& name : names) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

namespace
{

void closeBoth(int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void runGrandchild(const char* path, char* const argv[], int input, int status)
{
    if (::setsid() < 0 || ::dup2(input, STDIN_FILENO) < 0) {
        const int error = errno;
        (void)!::write(status, &error, sizeof error);
        ::_exit(127);
    }
    ::close(input);
    // The grandchild is adopted by init: nobody here has to reap it.
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (pid < 0) {
            const int error = errno;
            (void)!::write(status, &error, sizeof error);
        }
        ::_exit(0);
    }
    ::execv(path, argv);
    const int error = errno;
    (void)!::write(status, &error, sizeof error);
    ::_exit(127);
}

} // namespace

QString StartDetached(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    // Everything the child needs is prepared before the fork.
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    // A socket pair rather than a pipe for standard input: send() with MSG_NOSIGNAL cannot
    // raise SIGPIPE here when the program has already gone.
    int stdinPair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stdinPair) < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int status[2];
    if (::pipe2(status, O_CLOEXEC) < 0) {
        const int error = errno;
        closeBoth(stdinPair);
        return QString::fromLocal8Bit(std::strerror(error));
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(stdinPair[0]);
        ::close(status[0]);
        runGrandchild(argv[0], argv.data(), stdinPair[1], status[1]);
    }
    ::close(stdinPair[1]);
    ::close(status[1]);
    if (child < 0) {
        const int error = errno;
        ::close(stdinPair[0]);
        ::close(status[0]);
        return QString::fromLocal8Bit(std::strerror(error));
    }
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }

    // The status pipe closes without a word when exec succeeds.
    int error = 0;
    ssize_t got;
    while ((got = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (got == sizeof error) {
        ::close(stdinPair[0]);
        return QString::fromLocal8Bit(std::strerror(error));
    }

    qsizetype sent = 0;
    while (sent < input.size()) {
        const ssize_t n = ::send(stdinPair[0], input.constData() + sent,
                                 size_t(input.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the program stopped reading; it reports that itself
        sent += n;
    }
    ::close(stdinPair[0]);
    return {};
}

} // namespace ProcessStart
