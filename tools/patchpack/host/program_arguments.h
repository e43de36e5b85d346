#pragma once

// The edges of the tool on Windows: Unicode arguments in, UTF-8 text out.
// Inside, every name is UTF-8 (std::filesystem::u8path turns it into a
// path), on Linux and on Windows alike.

#include <string>
#include <vector>

namespace patchpack {

#ifdef _WIN32
// The arguments after the program's name, each converted from UTF-16.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);

// Makes a console show the tool's UTF-8 output (pipes and files get the bytes
// as they are).
void PrepareConsoleForUtf8();
#endif

}  // namespace patchpack
