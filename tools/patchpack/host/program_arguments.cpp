#include "tools/patchpack/host/program_arguments.h"

#ifdef _WIN32
#include <windows.h>

#include "tools/patchpack/host/host_file.h"

namespace patchpack {

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  return args;
}

void PrepareConsoleForUtf8() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace patchpack
#endif
