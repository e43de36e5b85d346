/*
 * Sorts a command's words into options, lists, flags and positionals by the option sets the caller
 * passes in, and prints the shared usage message. Parsing stops at the first misfit and returns
 * what it has gathered so far, so `error` must be looked at before the other fields.
 */
#include "tools/patchpack/authoring/command_line.h"

#include <cstdio>

namespace patchpack {

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::set<std::string>& value_options,
                             const std::set<std::string>& flag_options,
                             const std::set<std::string>& list_options) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (value_options.count(arg)) {
      if (i + 1 == args.size()) {
        line.error = arg + " needs a value";
        return line;
      }
      if (line.values.count(arg)) {
        line.error = arg + " is given twice";
        return line;
      }
      // The next word is taken as it stands, even one that starts with '-': with `-o` a value
      // option, `-o --help` stores "--help" and leaves `help` false.
      line.values[arg] = args[++i];
    } else if (list_options.count(arg)) {
      if (i + 1 == args.size()) {
        line.error = arg + " needs a value";
        return line;
      }
      line.lists[arg].push_back(args[++i]);
    } else if (flag_options.count(arg)) {
      line.flags.insert(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      line.error = "unknown option " + arg;
      return line;
    } else {
      // A lone "-" lands here too, being only one character long.
      line.positional.push_back(arg);
    }
  }
  return line;
}

int ReportUsageError(const std::string& command, const std::string& problem,
                     const std::string& synopsis) {
  const std::string name = command.empty() ? "patchpack" : "patchpack " + command;
  std::fprintf(stderr, "%s: %s\nusage: %s %s\nRun '%s --help' for the details.\n", name.c_str(),
               problem.c_str(), name.c_str(), synopsis.c_str(), name.c_str());
  return 2;
}

}  // namespace patchpack
