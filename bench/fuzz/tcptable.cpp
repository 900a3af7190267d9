// A TCP table in the GetTcpTable layout into the rows of the socket list.
#include "fuzzcheck.h"
#include "tunnel/sockettable.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray table(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<SocketRow> rows = DecodeTcpTable(table);
    if (rows.isEmpty())
        return 0;
    quint32 count;
    std::memcpy(&count, data, 4);
    FUZZ_CHECK(rows.size() == qsizetype(count));
    FUZZ_CHECK(4 + 20 * size_t(count) <= size);
    return 0;
}
