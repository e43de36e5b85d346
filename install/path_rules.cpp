/*
 * Judges names by their bytes alone, without asking the disk. A path is cut at backslashes and the
 * first component that fails refuses the whole; a target must also not end in one of the commit's
 * two suffixes. The Check functions turn a refusal into UnknownFailure. Archive entry names take a
 * separate test, which splits at both kinds of slash.
 */
#include "install/path_rules.h"

#include <cstring>

#include "install/commit_list.h"
#include "payload/failure.h"

namespace patcher {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `word` must already be in upper case or its letters never match.
bool EqualsIgnoringAsciiCase(const std::string& text, std::size_t begin, std::size_t end,
                             const char* word) {
  const std::size_t length = std::strlen(word);
  if (end - begin != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiUpper(text[begin + i]) != word[i]) return false;
  }
  return true;
}

bool IsRefusedByte(char c) {
  // Without the cast, a signed char would make bytes from 0x80 up negative and so below 0x20,
  // refusing them all. Zero is caught by that comparison before strchr, which would find it as the
  // string's terminator.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x98 || std::strchr("<>:\"/|?*", c) != nullptr;
}

// Windows reads a device in a name's part before the first dot, trailing
// spaces dropped: "CON", "con.txt" and "Con .log" all open the console.
bool IsDeviceName(const std::string& path, std::size_t begin, std::size_t end) {
  std::size_t stem_end = begin;
  while (stem_end < end && path[stem_end] != '.') ++stem_end;
  while (stem_end > begin && path[stem_end - 1] == ' ') --stem_end;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringAsciiCase(path, begin, stem_end, device)) return true;
  }
  // The length must be exactly four: "com1.txt" has the stem "com1" and is refused, while "COM10"
  // and "COM0" pass.
  if (stem_end - begin == 4 && path[begin + 3] >= '1' && path[begin + 3] <= '9') {
    return EqualsIgnoringAsciiCase(path, begin, begin + 3, "COM") ||
           EqualsIgnoringAsciiCase(path, begin, begin + 3, "LPT");
  }
  return false;
}

bool IsPlainComponent(const std::string& path, std::size_t begin, std::size_t end) {
  // Must come first, as the next line reads the byte before `end`.
  if (begin == end) return false;
  const char last = path[end - 1];
  // Also refuses "." and "..".
  if (last == '.' || last == ' ') return false;
  for (std::size_t i = begin; i < end; ++i) {
    if (IsRefusedByte(path[i])) return false;
  }
  return !IsDeviceName(path, begin, end);
}

}  // namespace

bool IsConfinedPath(const std::string& path) {
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    if (!IsPlainComponent(path, begin, end)) return false;
    if (end == path.size()) return true;
    // After a trailing backslash `begin` equals the path's size, so the next round sees an empty
    // component and refuses it.
    begin = end + 1;
  }
}

bool IsConfinedTarget(const std::string& path) {
  for (const char* suffix : {kTemporarySuffix, kAsideSuffix}) {
    const std::size_t length = std::strlen(suffix);
    if (path.size() < length) continue;
    // Raised to upper case because the comparison folds only the path's side.
    std::string upper_suffix;
    for (const char* p = suffix; *p != 0; ++p) upper_suffix.push_back(AsciiUpper(*p));
    if (EqualsIgnoringAsciiCase(path, path.size() - length, path.size(), upper_suffix.c_str())) {
      return false;
    }
  }
  return IsConfinedPath(path);
}

void CheckConfinedPath(const std::string& path) {
  if (!IsConfinedPath(path)) throw UnknownFailure{};
}

void CheckConfinedTarget(const std::string& path) {
  if (!IsConfinedTarget(path)) throw UnknownFailure{};
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  const char first = name[0];
  if (name.size() >= 2 && name[1] == ':' &&
      ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    // Whole components are compared, so "a/../b" is refused at its second one while "a/..b"
    // passes.
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.compare(start, end == std::string_view::npos ? std::string_view::npos : end - start,
                     "..") == 0) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace patcher
