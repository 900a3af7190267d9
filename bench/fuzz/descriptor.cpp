// The vendor's update descriptor: the status line of its header block and its body.
#include "update/descriptor.h"

#include "fuzzcheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)StatusLineOk(text);
    UpdateDescriptor values;
    (void)ReadDescriptor(text, values);
    for (const QString* value :
         {&values.versie, &values.melding, &values.link, &values.sha256, &values.signature})
        FUZZ_CHECK(!value->contains(u'\n') && !value->contains(u'\r') && !value->contains(u'='));
    (void)UpdateOffered(values, QVersionNumber(2, 8));
    return 0;
}
