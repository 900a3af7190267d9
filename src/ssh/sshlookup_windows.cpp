/*
 * Runs the look-up on a detached thread that shares a Job with this object. The thread fills
 * output, sets finished under the mutex and signals the WakeUp, whose socket fd() hands out for
 * polling. read() takes the output once finished is set. abandon only drops this side's reference;
 * the thread's own copy keeps the Job alive until the thread returns. The output uses getent's
 * line shape, so endpoints() parses it the same way on both platforms.
 */
#include "sshlookup.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace
{

/// One look-up, shared with its thread, which may outlive the NameLookup that started it.
struct Job {
    WakeUp done;
    std::mutex mutex;
    bool finished = false;
    QByteArray output;
};

/// The addresses of name as lines of "address STREAM", the way getent ahosts has them.
QByteArray lookUp(const std::wstring& name, qsizetype maxOutput)
{
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    QByteArray output;
    // A failed look-up gives empty output, which endpoints() turns into no addresses.
    if (::GetAddrInfoW(name.c_str(), nullptr, &hints, &found) != 0)
        return output;
    // No new line is added once the output has reached maxOutput.
    for (const ADDRINFOW* info = found; info && output.size() < maxOutput; info = info->ai_next) {
        char host[NI_MAXHOST];
        if (::getnameinfo(info->ai_addr, int(info->ai_addrlen), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            output += QByteArray(host) + " STREAM\n";
    }
    ::FreeAddrInfoW(found);
    return output;
}

} // namespace

struct NameLookup::Running {
    std::shared_ptr<Job> job;
};

NameLookup::NameLookup() : m_running(std::make_unique<Running>()) {}

NameLookup::~NameLookup()
{
    abandon();
}

Socket NameLookup::fd() const
{
    return m_running->job ? m_running->job->done.socket() : NoSocket;
}

bool NameLookup::start(const QByteArray& name)
{
    // A look-up still running is dropped first; its thread then writes into a Job that no one
    // reads.
    abandon();
    auto job = std::make_shared<Job>();
    if (!Sockets::ready() || !job->done.open()) {
        m_error = Sockets::errorText(Sockets::lastError());
        return false;
    }
    try {
        // The lambda copies both the Job pointer and the converted name, so the thread holds no
        // reference to this NameLookup.
        std::thread([job, name = QString::fromUtf8(name).toStdWString()] {
            const QByteArray output = lookUp(name, MaxOutput);
            {
                std::lock_guard lock(job->mutex);
                job->output = output;
                job->finished = true;
            }
            job->done.signal();
        }).detach();
    } catch (const std::system_error& error) {
        m_error = QString::fromLocal8Bit(error.what());
        return false;
    }
    m_running->job = std::move(job);
    m_output.clear();
    return true;
}

bool NameLookup::read()
{
    Job& job = *m_running->job;
    // The signal is drained first so that later polls do not report it again while the look-up is
    // still unfinished.
    job.done.drain();
    {
        std::lock_guard lock(job.mutex);
        if (!job.finished)
            return false;
        m_output = job.output;
    }
    abandon();
    return true;
}

void NameLookup::abandon()
{
    // A thread still looking up ends on its own; what it finds goes nowhere.
    m_running->job.reset();
}
