#pragma once

#include <memory>

/// The system's font configuration, read ahead on a thread of its own. Made before the
/// application connects to the display, which takes longer, so that the first window lays out
/// its text without waiting for it. Linux: fontconfig's configuration and font caches, which
/// take some milliseconds to read. Windows: nothing to read ahead.
class FontPreload
{
public:
    FontPreload();
    /// Waits for the reading.
    ~FontPreload();

    /// Returns once the configuration has been read; Qt's fonts then find it ready.
    void wait();

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};
