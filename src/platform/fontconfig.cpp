/*
 * Starts FcInit on a new thread at construction and joins it once, in wait() or in the destructor.
 */
#include "fontconfig.h"

#include <fontconfig/fontconfig.h>

FontConfigLoad::FontConfigLoad() : m_thread([] { FcInit(); }) {}

FontConfigLoad::~FontConfigLoad()
{
    wait();
}

void FontConfigLoad::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
