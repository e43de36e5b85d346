#pragma once

// The lines `check` prints on standard output, one per action or finding,
// each "TAG: TEXT":
//   payload, stamp, create, write, rebuild, remove, space   what the install does
//   ask, error        what the player would see, in the Linux patcher's words
//   note              a fact that does not stop the install
//   warning           the install goes on, but the folder or patch is not as meant
//   problem           the install would fail here, and why
//   result            the verdict, last

#include <cstdio>
#include <string>

namespace patchpack {

class CheckReport {
 public:
  explicit CheckReport(std::FILE* out) : out_(out) {}

  void Line(const char* tag, const std::string& text);
  void Note(const std::string& text) { Line("note", text); }
  void Warning(const std::string& text);
  void Problem(const std::string& text);

  int warnings() const { return warnings_; }
  int problems() const { return problems_; }

 private:
  std::FILE* out_;
  int warnings_ = 0;
  int problems_ = 0;
};

}  // namespace patchpack
