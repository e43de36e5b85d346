#include <cstdio>

#include "tools/patchpack/commands.h"

namespace patchpack {

int WrapCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "patchpack: 'wrap' is not available in this build yet\n");
  return 1;
}

}  // namespace patchpack
