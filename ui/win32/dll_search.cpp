#include "ui/win32/dll_search.h"

#include <string>

namespace patcher::win32 {

namespace {

// The LOAD_LIBRARY_SEARCH_* flags, spelled out for headers that predate them.
constexpr DWORD kSearchDllLoadDir = 0x00000100;
constexpr DWORD kSearchSystem32 = 0x00000800;

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// Loaded later by name by the controls, the themes and the shell, outside the
// Known DLLs that Windows always takes from the system folder.
constexpr const wchar_t* kLoadedLaterByName[] = {L"uxtheme.dll", L"version.dll", L"msimg32.dll"};

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  // The full path picks the file; the flags pick where its imports come
  // from: its own folder and the system folder. A Windows without the flags
  // refuses them, and then the altered search starts in the DLL's folder.
  if (HMODULE module = LoadLibraryExW(path.c_str(), nullptr, kSearchDllLoadDir | kSearchSystem32)) {
    return module;
  }
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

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
  for (const wchar_t* name : kLoadedLaterByName) LoadSystemLibrary(name);
}

}  // namespace patcher::win32
