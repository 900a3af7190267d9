#include "fontpreload.h"

struct FontPreload::Reader {
};

FontPreload::FontPreload() = default;

FontPreload::~FontPreload() = default;

void FontPreload::wait()
{
    // Nothing read ahead: see the header.
}
