#pragma once

// Opening the author's files by name on Linux and on Windows. On Windows the
// C runtime's narrow calls would read a name in the ANSI code page and lose
// every character outside it, so names go to the wide calls instead.

#include <cstdio>
#include <filesystem>
#include <string>

namespace patchpack {

// std::fopen by path: _wfopen on Windows. `mode` as for std::fopen.
std::FILE* OpenHostFile(const std::filesystem::path& path, const char* mode);

#ifdef _WIN32
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
#endif

}  // namespace patchpack
