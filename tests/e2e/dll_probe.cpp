// The planted-DLL test's control: loads each named DLL the ordinary way
// (LoadLibraryW, the default search order, no restriction) and prints
// "NAME: PATH" with the file it got, or "NAME: not loaded". Run from the
// folder holding the planted DLLs, it shows that the plants and the Wine
// overrides work, so that their absence from patcher.exe means something.
//
//   dll_probe.exe [--system32] NAME...
//
// With --system32 it first restricts the search as patcher.exe does
// (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  if (argc > 1 && std::wstring(argv[1]) == L"--system32") {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    std::string line = Utf8(argv[i]) + ": ";
    if (HMODULE module = LoadLibraryW(argv[i])) {
      wchar_t path[MAX_PATH] = {};
      GetModuleFileNameW(module, path, MAX_PATH);
      line += Utf8(path);
    } else {
      line += "not loaded";
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return 0;
}
