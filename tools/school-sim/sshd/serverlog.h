#pragma once

#include <mutex>
#include <string>

// Appends time-stamped lines to the server's log; safe from any thread.
class ServerLog
{
public:
    explicit ServerLog(const std::string& path);
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    void write(const std::string& text);

    // Outside text (user names, targets) made safe for one log line.
    static std::string printable(const std::string& text);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

// The number of password attempts seen, kept in a file that is replaced atomically.
class LoginCounter
{
public:
    explicit LoginCounter(std::string path);
    void count();

private:
    std::mutex mutex_;
    std::string path_;
    long value_ = 0;
};
