#include <cstdio>

#include "tools/patchpack/commands.h"

namespace patchpack {

int BuildCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "patchpack: 'build' is not available in this build yet\n");
  return 1;
}

}  // namespace patchpack
