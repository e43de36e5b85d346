#pragma once

#include <minizip/ioapi.h>

namespace patcher::win32 {

// Fills minizip's file-function table with the wide Win32 file calls on the
// stored (Windows-1251) names: an archive opened for reading is shared for
// reading only, one opened for updating is not shared, and one opened for
// creating is made anew by CreateFreshFile, so that nothing standing at a
// temporary archive's name can redirect it.
void FillWin32ZipFunctions(zlib_filefunc_def* functions);

}  // namespace patcher::win32
