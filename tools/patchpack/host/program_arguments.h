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

// Standard output and error carry the same bytes as on Linux: UTF-8 with
// "\n" line ends (binary mode, no "\r\n" translation); a console is switched
// to show UTF-8.
void PrepareOutputForUtf8();
#endif

}  // namespace patchpack
