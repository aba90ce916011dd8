// Plugs the workbook readers into the workbook component.
#pragma once

namespace rc {

// Installs the legacy and the Open XML reader as the component's loaders.
// Call once at program start, before the first workbook is read.
void InstallReaders();

}  // namespace rc
