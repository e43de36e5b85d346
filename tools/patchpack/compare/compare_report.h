#pragma once

// What `compare` found, as the lines it prints.

#include <string>
#include <vector>

namespace patchpack {

struct CompareReport {
  // One line each: "PATH: how it differs", in path order.
  std::vector<std::string> differences;
  // Differences a patch cannot make up for and the game does not see (empty
  // folders); they leave the folders the same.
  std::vector<std::string> notes;
  // What could not be read; the comparison is then incomplete.
  std::vector<std::string> errors;
};

}  // namespace patchpack
