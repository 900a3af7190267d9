#include "fontpreload.h"

#include <fontconfig/fontconfig.h>
#include <system_error>
#include <thread>

struct FontPreload::Reader {
    std::thread thread;
};

FontPreload::FontPreload() : m_reader(std::make_unique<Reader>())
{
    // fontconfig reads its configuration once per process, from whichever thread asks first.
    // Without a thread Qt reads it itself, later.
    try {
        m_reader->thread = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
    }
}

FontPreload::~FontPreload()
{
    wait();
}

void FontPreload::wait()
{
    if (m_reader->thread.joinable())
        m_reader->thread.join();
}
