#pragma once

#include <thread>

/// Reads the system's font configuration on a thread of its own while the application starts,
/// so that the first text laid out does not wait for it. Qt then finds it read.
class FontConfigLoad
{
public:
    FontConfigLoad();
    ~FontConfigLoad();
    FontConfigLoad(const FontConfigLoad&) = delete;
    FontConfigLoad& operator=(const FontConfigLoad&) = delete;

    /// Returns once the configuration is read. Call it before the first text is laid out:
    /// a second reader would read it all again.
    void wait();

private:
    std::thread m_thread;
};
