// patchpack: the authoring tool. Builds payloads, inspects them and wraps them
// into ready programs.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/host/program_arguments.h"

#ifndef PATCHPACK_VERSION
#error "PATCHPACK_VERSION is set by tools/patchpack/CMakeLists.txt"
#endif

namespace {

// One row of the command table. `run` gets the arguments after the command's name, and what it
// returns becomes the exit status.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
};

// Both Run and PrintHelp walk this table, so a new row makes a command callable and lists it in
// the help, in this order.
const Command kCommands[] = {
    {"build", patchpack::BuildCommand,
     "build MANIFEST -o PAYLOAD [--bcj]   payload from a manifest"},
    {"diff", patchpack::DiffCommand,
     "diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj]   payload that turns OLD into NEW"},
    {"inspect", patchpack::InspectCommand,
     "inspect PAYLOAD|PROGRAM   check a payload (or a wrapped program's) and list its records"},
    {"wrap", patchpack::WrapCommand,
     "wrap PAYLOAD --target linux|win32|win64 -o OUT   a ready program carrying PAYLOAD"},
    {"compare", patchpack::CompareCommand,
     "compare GAME_DIR NEW_DIR   whether an installed game folder holds what NEW holds"},
    {"check", patchpack::CheckCommand,
     "check PAYLOAD|PROGRAM GAME-FOLDER   what installing it into the folder would do (a dry run)"},
};

const char kSynopsis[] = "COMMAND [ARGS]";

void PrintHelp() {
  std::printf(
      "usage: patchpack %s\n"
      "       patchpack --version\n"
      "\n"
      "Makes and checks patches for the patch installer.\n"
      "\n"
      "commands:\n",
      kSynopsis);
  for (const Command& command : kCommands) std::printf("  %s\n", command.summary);
  std::printf(
      "\n"
      "Run 'patchpack COMMAND --help' for the details of a command.\n"
      "Exit status: 0 done; 1 refused or failed; 2 wrong arguments.\n");
}

// Expects the arguments without the program's name, so args[0] is the command or a global option.
// The global options are matched first; a table row named "help" would never be reached.
int Run(const std::vector<std::string>& args) {
  if (args.empty()) return patchpack::ReportUsageError("", "no command given", kSynopsis);
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp();
    return 0;
  }
  if (name == "--version" || name == "-V") {
    std::printf("patchpack %s\n", PATCHPACK_VERSION);
    return 0;
  }
  for (const Command& command : kCommands) {
    // Drops the command's own name; with nothing after it the command gets an empty list and must
    // deal with that itself.
    if (name == command.name)
      return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  // Only the wording differs: "-x" is reported as an unknown option, while "x" or a lone "-" is an
  // unknown command.
  const std::string problem = name.size() > 1 && name[0] == '-' ? "unknown option " + name
                                                                : "unknown command '" + name + "'";
  return patchpack::ReportUsageError("", problem, kSynopsis);
}

}  // namespace

#ifdef _WIN32
// Unicode arguments on Windows: each is turned into UTF-8, the encoding every
// name has inside the tool.
int wmain(int argc, wchar_t** argv) {
  // Has to run before Run writes anything, or the first output would go through the old line-end
  // translation.
  patchpack::PrepareOutputForUtf8();
  return Run(patchpack::Utf8Arguments(argc, argv));
}
#else
// Skips argv[0] as Utf8Arguments does, so Run sees the same list on both platforms.
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
