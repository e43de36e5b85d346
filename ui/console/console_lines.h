#pragma once

// The console's two directions: tagged lines out, answer lines in.

#include <cstdio>
#include <optional>
#include <string>

namespace patcher {

// The longest answer line taken; a longer one is read to its end and refused,
// so that a cut-off path can never name some other folder.
inline constexpr std::size_t kMaxAnswerLine = 64 * 1024;

// Writes "TAG: TEXT" and a newline, then flushes, so that a program reading
// the other end of a pipe sees each line as it happens. Write errors (a closed
// pipe) are ignored: the install does not depend on anyone watching.
void WriteTaggedLine(std::FILE* out, const char* tag, const std::string& utf8_text);
void WriteTaggedLine(std::FILE* out, const char* tag, const char16_t* text);

// One line from `in` without its LF or CR LF; nullopt at end of input with
// nothing read, or when the line is longer than kMaxAnswerLine.
std::optional<std::string> ReadAnswerLine(std::FILE* in);

// "y" or "yes" in any case.
bool IsYesAnswer(const std::optional<std::string>& line);

}  // namespace patcher
