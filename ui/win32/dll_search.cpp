#include "ui/win32/dll_search.h"

#include "ui/win32/windows_api.h"

namespace patcher::win32 {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32, spelled out for headers that predate it.
constexpr DWORD kSearchSystem32 = 0x00000800;

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

}  // namespace

void RestrictDllSearchToSystemFolder() {
  // kernel32 is always loaded; nothing is loaded to find the function.
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories")) {
      auto set_default =
          reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
      set_default(kSearchSystem32);
    }
  }
  // The empty text takes the current directory out of the search order on
  // Windows versions without the call above; it never adds a folder.
  SetDllDirectoryW(L"");
}

}  // namespace patcher::win32
