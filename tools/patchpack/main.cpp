// patchpack: the authoring tool. Builds payloads, inspects them and wraps them
// into ready programs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/patchpack/commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
};

const Command kCommands[] = {
    {"build", patchpack::BuildCommand,
     "build MANIFEST -o PAYLOAD [--bcj]   payload from a manifest"},
    {"diff", patchpack::DiffCommand,
     "diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj]   payload that turns OLD into NEW"},
    {"inspect", patchpack::InspectCommand,
     "inspect PAYLOAD   check a payload and list its records"},
    {"wrap", patchpack::WrapCommand,
     "wrap PAYLOAD --target linux|win32|win64 -o OUT   a ready program carrying PAYLOAD"},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: patchpack COMMAND [ARGS]\n"
               "\n"
               "Makes and checks patches for the patch installer.\n"
               "\n"
               "commands:\n");
  for (const Command& command : kCommands) std::fprintf(out, "  %s\n", command.summary);
  std::fprintf(out, "\nRun 'patchpack COMMAND --help' for the details of a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "patchpack: unknown command '%s'\n\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
