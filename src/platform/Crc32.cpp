/*
 * Continues a running CRC-32 by handing the work to libdeflate.
 */
#include "platform/Crc32.h"

#include <libdeflate.h>

namespace rc {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) { return libdeflate_crc32(crc, data, size); }

}  // namespace rc
