/*
 * Writes time-stamped lines to an append-only log file and keeps a lasting count of password
 * attempts in a small file that is rewritten through a temporary copy and a rename. Each class
 * locks its own mutex, so sessions on different threads can share one instance of each.
 */
#include "serverlog.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

ServerLog::ServerLog(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
{
}

ServerLog::~ServerLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ServerLog::write(const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    const std::string line = stamp + text + "\n";
    // The stamp and line are built before locking, so the lock covers only the single write call
    // and lines from different threads never interleave.
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && ::write(fd_, line.data(), line.size()) < 0)
        std::perror("school-sshd: log");
}

std::string ServerLog::printable(const std::string& text)
{
    constexpr std::size_t MaxLength = 100;
    std::string result;
    for (const char c : text.substr(0, MaxLength))
        result += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (text.size() > MaxLength)
        result += "...";
    return result;
}

LoginCounter::LoginCounter(std::string path) : path_(std::move(path))
{
    // Keep counting from an earlier run on the same state folder.
    std::ifstream in(path_);
    // A missing, unreadable or negative value restarts the count at zero.
    if (!(in >> value_) || value_ < 0)
        value_ = 0;
}

void LoginCounter::count()
{
    std::lock_guard lock(mutex_);
    ++value_;
    const std::string temporary = path_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << value_ << '\n';
        // On a failed write the file is left as it was, but the in-memory value stays incremented,
        // so the next successful write still carries the full count.
        if (!out)
            return;
    }
    std::rename(temporary.c_str(), path_.c_str());
}
