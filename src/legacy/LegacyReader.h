// Entry points of the legacy reader: registration with the workbook
// component, and loading from bytes held in memory (tests, fuzzers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "workbook/Tabulon4.h"

namespace rc {

// Makes the workbook component's legacy path (Read, LoadFromStream) use
// this reader. Safe to call more than once.
void InstallLegacyReader();

// Loads a legacy workbook (compound document or plain BIFF2-4 stream) held
// in memory into xls, through the component's usual load (clearing, clean-up
// on failure, post-load steps). Installs the reader when needed.
void LoadLegacyFromBytes(TTabulon4& xls, const uint8_t* data, size_t size);

}  // namespace rc
