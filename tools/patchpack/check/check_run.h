#pragma once

// `patchpack check`: the install of a payload into a game folder, run with
// the patcher's own engine against a file system that writes nothing, and
// told line by line (check_report.h).

#include <string>

namespace patchpack {

struct CheckOptions {
  bool strict = false;   // warnings count as problems
  bool verbose = false;  // every renamed kept entry on a line of its own
};

// Prints the lines on standard output and returns the exit status: 0 the
// patch would install, 1 it would not (or, with --strict, a warning), 2 the
// payload or program cannot be read or the game folder is no folder (said
// on standard error). The current directory becomes the game folder.
int RunCheck(const std::string& payload_path, const std::string& game_folder,
             const CheckOptions& options);

}  // namespace patchpack
