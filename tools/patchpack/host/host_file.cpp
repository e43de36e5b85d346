/*
 * Converts text between UTF-16 and UTF-8 and opens a file by path, through the wide C runtime call
 * on Windows and std::fopen elsewhere.
 */
#include "tools/patchpack/host/host_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace patchpack {

#ifdef _WIN32

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // Called without an output buffer, the function only returns the size needed; the second call
  // then fills a string of exactly that size. The length is passed explicitly, so no terminating
  // null is counted: L"é" gives 2.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::FILE* OpenHostFile(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), Utf8ToWide(mode).c_str());
}

#else

std::FILE* OpenHostFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

#endif

}  // namespace patchpack
