/*
 * Converts the wide arguments to UTF-8 and prepares the output streams on Windows; elsewhere it
 * compiles to nothing.
 */
#include "tools/patchpack/host/program_arguments.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "tools/patchpack/host/host_file.h"

namespace patchpack {

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Starts at 1, so the first element is the command.
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  return args;
}

void PrepareOutputForUtf8() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace patchpack
#endif
