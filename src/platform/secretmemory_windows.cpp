#include "secretmemory.h"
#include "secretmemory_p.h"

#include <windows.h>

namespace SecretMemory
{

void zero(void* data, std::size_t size)
{
    ::SecureZeroMemory(data, size);
}

void keepOutOfDumps()
{
    // Nothing to switch: see the header.
}

} // namespace SecretMemory
