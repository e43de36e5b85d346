/*
 * Walks a line from left to right, skipping blanks and then collecting one quoted or bare word on
 * each round. The first fault ends the walk, so a result with its error set may still hold the
 * words read before it.
 */
#include "tools/patchpack/authoring/manifest_tokens.h"

namespace patchpack {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ManifestLine SplitManifestLine(const std::string& line) {
  ManifestLine result;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Tested only where a word would begin, so a#b stays one word.
    if (i == line.size() || line[i] == '#') return result;
    ManifestWord word;
    if (line[i] == '"') {
      word.quoted = true;
      ++i;
      while (true) {
        if (i == line.size()) {
          result.error = "a quoted name has no closing quote";
          return result;
        }
        if (line[i] == '"') {
          // A doubled quote is tried before a closing one: "a""b" gives a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word.text.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word.text.push_back(line[i++]);
      }
      if (i < line.size() && !IsBlank(line[i])) {
        result.error = "a closing quote must be followed by a space or the end of the line";
        return result;
      }
    } else {
      while (i < line.size() && !IsBlank(line[i])) {
        if (line[i] == '"') {
          result.error = "a quote may only begin a word; put the whole name in quotes";
          return result;
        }
        word.text.push_back(line[i++]);
      }
    }
    result.words.push_back(std::move(word));
  }
}

}  // namespace patchpack
