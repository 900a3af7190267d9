// The kernel's TCP files (IPv4, then IPv6 after a NUL byte, if any) into a TCP table, and
// that table into the rows of the socket list.
#include "fuzzcheck.h"
#include "platform/tcptable.h"
#include "tunnel/sockettable.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArray tcp = split < 0 ? input : input.left(split);
    const std::optional<QByteArray> tcp6 =
        split < 0 ? std::nullopt : std::optional<QByteArray>(input.mid(split + 1));

    const QByteArray table = TcpTableFromKernelFiles(tcp, tcp6);
    if (table.isEmpty())
        return 0;
    quint32 count;
    FUZZ_CHECK(table.size() >= 4);
    std::memcpy(&count, table.constData(), 4);
    FUZZ_CHECK(table.size() == 4 + 20 * qsizetype(count));
    FUZZ_CHECK(DecodeTcpTable(table).size() == qsizetype(count));
    return 0;
}
