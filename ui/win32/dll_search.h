#pragma once

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// Limits where the process looks for the DLLs it loads from now on to the
// system folder, so that a DLL placed beside the program (a Downloads folder)
// or in the current directory never runs inside the elevated process.
// SetDefaultDllDirectories is looked up at run time: a Windows without it
// still starts, with the current directory taken out of the search. Then
// loads, from the system folder, the DLLs that system components load later
// by name on their own (uxtheme, version, msimg32): a later load by name finds
// them loaded, whatever search path that component uses.
void RestrictDllSearchToSystemFolder();

// The system folder's `name` (such as L"user32.dll"), its own imports taken
// from the system folder too; null if it cannot be loaded. Never unloaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace patcher::win32
