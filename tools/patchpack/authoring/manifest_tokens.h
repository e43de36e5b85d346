#pragma once

// Splits one manifest line into words. Words are separated by spaces or tabs;
// a word in double quotes may hold spaces, and "" inside it stands for one
// quote. A '#' that begins a word starts a comment running to the line's end.

#include <string>
#include <vector>

namespace patchpack {

struct ManifestWord {
  std::string text;
  bool quoted = false;
};

struct ManifestLine {
  std::vector<ManifestWord> words;
  std::string error;  // set when the line cannot be split
};

ManifestLine SplitManifestLine(const std::string& line);

}  // namespace patchpack
