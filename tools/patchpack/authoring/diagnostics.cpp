/*
 * Collects problems in the order they are reported and turns each into one line of text. The error
 * counters are updated as items arrive, so a failed run is known without a walk over the list, and
 * sorting changes only the order of the items.
 */
#include "tools/patchpack/authoring/diagnostics.h"

#include <algorithm>

namespace patchpack {

void Diagnostics::Error(const std::string& where, int line, const std::string& reason) {
  items_.push_back({Severity::kError, where, line, reason});
  ++errors_;
}

void Diagnostics::Warning(const std::string& where, int line, const std::string& reason) {
  items_.push_back({Severity::kWarning, where, line, reason, strict_});
  // A strict warning raises both counters, so HasErrors turns true while HasErrorsOfItsOwn, which
  // compares them, keeps its answer.
  if (strict_) {
    ++errors_;
    ++strict_warnings_;
  }
}

void Diagnostics::Note(const std::string& where, int line, const std::string& reason) {
  items_.push_back({Severity::kNote, where, line, reason});
}

void Diagnostics::SortByLine() {
  // Items without a line carry 0 and so come ahead of the numbered ones.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
}

std::string FormatDiagnostic(const Diagnostic& diagnostic) {
  std::string text = diagnostic.where;
  if (diagnostic.line > 0) text += ":" + std::to_string(diagnostic.line);
  text += ": ";
  if (diagnostic.severity == Severity::kWarning) text += "warning: ";
  if (diagnostic.severity == Severity::kNote) text += "note: ";
  text += diagnostic.reason;
  if (diagnostic.strict) text += " [--strict]";
  return text;
}

void PrintDiagnostics(const Diagnostics& diagnostics, std::FILE* out) {
  for (const Diagnostic& diagnostic : diagnostics.Items()) {
    std::fprintf(out, "%s\n", FormatDiagnostic(diagnostic).c_str());
  }
}

}  // namespace patchpack
