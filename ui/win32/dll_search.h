#pragma once

namespace patcher::win32 {

// Limits where the process looks for the DLLs it loads from now on to the
// system folder, so that a DLL placed beside the program (a Downloads folder)
// or in the current directory never runs inside the elevated process.
// SetDefaultDllDirectories is looked up at run time: a Windows without it
// still starts, with only the current directory taken out of the search.
void RestrictDllSearchToSystemFolder();

}  // namespace patcher::win32
