/*
 * Frames console traffic as lines: UTF-16 text is converted and passed to the UTF-8 writer, while
 * answers are gathered byte by byte and can then be tested for a yes.
 */
#include "ui/console/console_lines.h"

#include "ui/text_encoding.h"

namespace patcher {

void WriteTaggedLine(std::FILE* out, const char* tag, const std::string& utf8_text) {
  std::fprintf(out, "%s: %s\n", tag, utf8_text.c_str());
  std::fflush(out);
}

void WriteTaggedLine(std::FILE* out, const char* tag, const char16_t* text) {
  WriteTaggedLine(out, tag, text == nullptr ? std::string() : Utf16ToUtf8(text));
}

std::optional<std::string> ReadAnswerLine(std::FILE* in) {
  std::string line;
  bool overlong = false;
  bool read_any = false;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    read_any = true;
    if (c == '\n') break;
    if (line.size() < kMaxAnswerLine) {
      line.push_back(static_cast<char>(c));
    } else {
      // Reading goes on to the line feed, so the rest of a refused line is not taken for the next
      // answer.
      overlong = true;
    }
  }
  // A bare line feed sets read_any and gives an empty string, while immediate end of input gives
  // nullopt.
  if (!read_any || overlong) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool IsYesAnswer(const std::optional<std::string>& line) {
  if (!line) return false;
  std::string lower = *line;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "y" || lower == "yes";
}

}  // namespace patcher
