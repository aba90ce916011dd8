// CRC-32 as ZIP and zlib define it (reflected polynomial 0xEDB88320, register
// starting at all ones, final complement), continued from an earlier value:
// Crc32(Crc32(0, a), b) is the CRC of a followed by b. Uses the processor's
// carry-less multiply where it has one, so long members and short keys are
// both cheap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rc {

uint32_t Crc32(uint32_t crc, const void* data, size_t size);

}  // namespace rc
