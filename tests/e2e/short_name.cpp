// Prints the short (8.3) name that the file system gives the last component
// of PATH, or nothing when it has none, so that a case can name an existing
// file by its alias:
//
//   short_name.exe PATH
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetShortPathNameW(argv[1], buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return 1;
  std::wstring path(buffer, length);
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  char out[4 * MAX_PATH];
  const int size = WideCharToMultiByte(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()), out,
                                       sizeof out, nullptr, nullptr);
  std::fwrite(out, 1, static_cast<std::size_t>(size), stdout);
  std::fputc('\n', stdout);
  return 0;
}
