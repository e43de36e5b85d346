#pragma once

// What `build` and `diff` found wrong with their input, collected so that one
// run reports as many problems as it can.

#include <cstdio>
#include <string>
#include <vector>

namespace patchpack {

enum class Severity { kError, kWarning, kNote };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string where;  // the manifest, or the host path of a tree's file (UTF-8)
  int line = 0;       // 1-based line of the manifest; 0 when there is none
  std::string reason;
  bool strict = false;  // a warning that counts as an error under --strict
};

class Diagnostics {
 public:
  // From now on every warning counts as an error (--strict).
  void TreatWarningsAsErrors() { strict_ = true; }

  void Error(const std::string& where, int line, const std::string& reason);
  void Warning(const std::string& where, int line, const std::string& reason);
  void Note(const std::string& where, int line, const std::string& reason);

  // Orders the diagnostics by line, keeping the order of those on one line.
  void SortByLine();

  bool HasErrors() const { return errors_ > 0; }
  // Errors other than warnings counted as errors by --strict.
  bool HasErrorsOfItsOwn() const { return errors_ > strict_warnings_; }
  int ErrorCount() const { return errors_; }
  const std::vector<Diagnostic>& Items() const { return items_; }

 private:
  std::vector<Diagnostic> items_;
  int errors_ = 0;
  int strict_warnings_ = 0;
  bool strict_ = false;
};

// "where:line: reason" for an error, "where:line: warning: reason" and
// "where:line: note: reason" for the others, with " [--strict]" after a
// warning that counts as an error; the line is left out when 0.
std::string FormatDiagnostic(const Diagnostic& diagnostic);

// Every diagnostic, one line each, in the order they were found.
void PrintDiagnostics(const Diagnostics& diagnostics, std::FILE* out);

}  // namespace patchpack
