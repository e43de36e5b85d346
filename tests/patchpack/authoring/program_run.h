#pragma once

// Runs a program the way a shell would and collects what it printed.

#include <string>
#include <vector>

namespace patchpack::testing {

struct ProgramResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` in the current directory; stdout and stderr
// each go to a file that is read afterwards. With `stderr_on_terminal`,
// stderr is a pseudo-terminal instead (what it prints is read from there).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         bool stderr_on_terminal = false);

}  // namespace patchpack::testing
