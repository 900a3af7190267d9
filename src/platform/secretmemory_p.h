#pragma once

#include <cstddef>

namespace SecretMemory
{

/// Zeros the bytes with the system's own call, which the compiler cannot leave out.
void zero(void* data, std::size_t size);

} // namespace SecretMemory
