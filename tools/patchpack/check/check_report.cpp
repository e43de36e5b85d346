/*
 * Prints tagged lines and counts warnings and problems; a line printed through Line directly is
 * not counted.
 */
#include "tools/patchpack/check/check_report.h"

namespace patchpack {

void CheckReport::Line(const char* tag, const std::string& text) {
  std::fprintf(out_, "%s: %s\n", tag, text.c_str());
}

void CheckReport::Warning(const std::string& text) {
  ++warnings_;
  Line("warning", text);
}

void CheckReport::Problem(const std::string& text) {
  ++problems_;
  Line("problem", text);
}

}  // namespace patchpack
