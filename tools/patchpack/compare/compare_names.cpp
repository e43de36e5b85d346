#include "tools/patchpack/compare/compare_names.h"

#include <algorithm>
#include <cstdio>

#include "tools/patchpack/authoring/container_names.h"

namespace patchpack {

namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

}  // namespace

bool IsUtf8EntryName(const std::string& name, std::uint16_t flags) {
  if (IsAscii(name)) return false;
  return (flags & kUtf8NameFlag) != 0 || IsWellFormedUtf8(name);
}

bool SameNameUpToCase(const std::string& expected, std::uint16_t expected_flags,
                      const std::string& found) {
  if (found == expected) return true;
  // Windows-1251 text: the lower-cased forms are equal, which is all the game
  // and the rebuild look at.
  if (!IsUtf8EntryName(expected, expected_flags)) return true;
  // UTF-8 text: the case of its letters, as text. Cyrillic letters are
  // compared through Windows-1251, which holds them, with the same rule.
  const ConvertedName expected_text = ToCp1251Name(expected);
  const ConvertedName found_text = ToCp1251Name(found);
  if (expected_text.ok() && found_text.ok()) {
    return LowerCased(expected_text.bytes) == LowerCased(found_text.bytes);
  }
  return IsWellFormedUtf8(found) && EqualIgnoringAsciiCase(expected, found);
}

std::string ShownEntryName(const std::string& name, std::uint16_t flags) {
  if (!IsUtf8EntryName(name, flags)) return Shown(name);
  return IsWellFormedUtf8(name) ? name : EscapedName(name);
}

std::string EscapedName(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown;
}

}  // namespace patchpack
