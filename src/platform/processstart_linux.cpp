#include "processstart.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ProcessStart
{

namespace
{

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

QString StartDetached(const QString& program, const QStringList& arguments)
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

    // Nothing to read: standard input is empty.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int status[2];
    if (::pipe2(status, O_CLOEXEC) < 0) {
        const int error = errno;
        ::close(input);
        return QString::fromLocal8Bit(std::strerror(error));
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(status[0]);
        runGrandchild(argv[0], argv.data(), input, status[1]);
    }
    ::close(input);
    ::close(status[1]);
    if (child < 0) {
        const int error = errno;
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
    if (got == sizeof error)
        return QString::fromLocal8Bit(std::strerror(error));
    return {};
}

} // namespace ProcessStart
