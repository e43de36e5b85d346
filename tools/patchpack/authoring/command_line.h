#pragma once

// The small argument grammar `build` and `diff` share: positional words,
// options that take a value ("-o PAYLOAD"), flags ("--bcj") and --help.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace patchpack {

struct CommandLine {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;              // option -> its value
  std::map<std::string, std::vector<std::string>> lists;  // repeatable option -> its values
  std::set<std::string> flags;
  bool help = false;
  std::string error;  // set when the arguments do not fit the grammar
};

// `value_options` take the next argument as their value; `flag_options`
// stand alone; `list_options` take a value each time they are given. Anything
// else that starts with '-' is an error.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::set<std::string>& value_options,
                             const std::set<std::string>& flag_options,
                             const std::set<std::string>& list_options = {});

// Every command's answer to arguments it cannot use, on standard error:
//   patchpack COMMAND: PROBLEM
//   usage: patchpack COMMAND SYNOPSIS
//   Run 'patchpack COMMAND --help' for the details.
// Returns 2, the exit status of a usage error. An empty `command` is
// patchpack itself (an unknown command).
int ReportUsageError(const std::string& command, const std::string& problem,
                     const std::string& synopsis);

}  // namespace patchpack
