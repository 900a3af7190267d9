// An INI file's bytes: parsed, a value read, a value written, and the written document
// read back from its bytes.
#include "core/iniprofile.h"
#include "fuzzcheck.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace
{
QString text(FuzzedDataProvider& input)
{
    const std::string bytes = input.ConsumeRandomLengthString(64);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString section = text(input);
    const QString key = text(input);
    const QString value = text(input);
    const std::vector<char> file = input.ConsumeRemainingBytes<char>();

    IniDocument doc = IniDocument::fromBytes(QByteArray(file.data(), qsizetype(file.size())));
    (void)doc.value(section, key);
    if (!doc.setValue(section, key, value))
        return 0;
    const QString written = doc.value(section, key);
    const std::optional<QByteArray> bytes = doc.toBytes();
    if (!bytes)
        return 0;
    // What is saved reads back as it stood before the save.
    const IniDocument reread = IniDocument::fromBytes(*bytes);
    FUZZ_CHECK(reread.value(section, key) == written);
    FUZZ_CHECK(reread.toBytes() == bytes);
    return 0;
}
