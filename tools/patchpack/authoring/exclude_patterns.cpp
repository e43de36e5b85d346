/*
 * Parses exclude patterns into globs and tests paths against them. Patterns and paths both pass
 * through the same conversion to Windows-1251 and the same folding, so the matcher can compare
 * plain bytes, one for each character. The functions that take a list fold the path once and then
 * try the patterns in order, returning the index of the first match.
 */
#include "tools/patchpack/authoring/exclude_patterns.h"

#include "tools/patchpack/authoring/container_names.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

// `text` lower-cased as Windows compares names, with '\' as '/'.
std::string Folded(const std::string& cp1251) {
  std::string folded = LowerCased(cp1251);
  for (char& c : folded) {
    if (c == '\\') c = '/';
  }
  return folded;
}

// Matches a bracket expression at `p` (just past '['); sets `end` past its ']'.
// False for `end` == npos when the expression is not closed: '[' is then literal.
bool ClassMatches(const std::string& glob, std::size_t p, char c, std::size_t* end) {
  bool negated = false;
  if (p < glob.size() && (glob[p] == '!' || glob[p] == '^')) {
    negated = true;
    ++p;
  }
  bool matched = false;
  bool first = true;
  // The first character is taken even when it is ']', so "[]a]" lists ']' and 'a'.
  for (; p < glob.size() && (first || glob[p] != ']'); first = false) {
    const unsigned char low = static_cast<unsigned char>(glob[p]);
    unsigned char high = low;
    // A '-' makes a range only with a character other than ']' after it; "[a-]" lists 'a' and '-'.
    if (p + 2 < glob.size() && glob[p + 1] == '-' && glob[p + 2] != ']') {
      high = static_cast<unsigned char>(glob[p + 2]);
      p += 3;
    } else {
      ++p;
    }
    // Compared unsigned, so that Windows-1251 letters from 0x80 up sort above ASCII in a range.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= low && u <= high) matched = true;
  }
  if (p >= glob.size()) {
    *end = std::string::npos;
    return false;
  }
  *end = p + 1;
  // Even a negated class refuses '/', so "[!a]" cannot step into another folder.
  return matched != negated && c != '/';
}

// Matches the glob from `p` against the text from `t`; both must be used up together. Only '*'
// needs backtracking, done by recursion on what follows it.
bool GlobMatches(const std::string& glob, std::size_t p, const std::string& text, std::size_t t) {
  while (p < glob.size()) {
    const char g = glob[p];
    if (g == '*') {
      const bool across = p + 1 < glob.size() && glob[p + 1] == '*';
      std::size_t rest = p + (across ? 2 : 1);
      // "**/" also matches no folder at all.
      if (across && rest < glob.size() && glob[rest] == '/' &&
          GlobMatches(glob, rest + 1, text, t)) {
        return true;
      }
      for (std::size_t k = t;; ++k) {
        if (GlobMatches(glob, rest, text, k)) return true;
        if (k == text.size() || (!across && text[k] == '/')) return false;
      }
    }
    if (t == text.size()) return false;
    if (g == '?') {
      if (text[t] == '/') return false;
      ++p;
      ++t;
      continue;
    }
    if (g == '[') {
      std::size_t end = 0;
      const bool matched = ClassMatches(glob, p + 1, text[t], &end);
      // An unclosed '[' falls through to the plain comparison below.
      if (end != std::string::npos) {
        if (!matched) return false;
        p = end;
        ++t;
        continue;
      }
    }
    if (g != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// `path` is already folded.
bool MatchesFolded(const ExcludePattern& pattern, const std::string& path, bool is_folder) {
  if (pattern.folders_only && !is_folder) return false;
  if (pattern.anchored) return GlobMatches(pattern.glob, 0, path, 0);
  // Without an anchor only the last name counts: for "a/b/x.tmp" matching starts at 4, the 'x'.
  const std::size_t slash = path.rfind('/');
  return GlobMatches(pattern.glob, 0, path, slash == std::string::npos ? 0 : slash + 1);
}

// The parse result is dropped, so `text` must be a valid pattern; a rejected one would leave the
// pattern empty.
ExcludePattern Default(const char* text) {
  ExcludePattern pattern;
  ParseExcludePattern(text, &pattern);
  return pattern;
}

}  // namespace

std::vector<ExcludePattern> DefaultExcludePatterns() {
  return {Default(".git/"),       Default(".DS_Store"), Default("Thumbs.db"),
          Default("desktop.ini"), Default("*.updtmp"),  Default("*.updold")};
}

std::string ParseExcludePattern(const std::string& utf8, ExcludePattern* pattern) {
  const ConvertedName converted = ToCp1251Name(utf8);
  if (!converted.ok()) return "--exclude '" + utf8 + "' " + converted.error;
  std::string glob = Folded(converted.bytes);
  // Built apart and copied out at the end, so a rejected value leaves `*pattern` untouched.
  ExcludePattern parsed;
  parsed.text = utf8;
  if (glob.back() == '/') {
    parsed.folders_only = true;
    // Removed before the search for an inner '/', which would otherwise anchor "name/" to the
    // root.
    glob.pop_back();
  }
  if (!glob.empty() && glob.front() == '/') {
    parsed.anchored = true;
    glob.erase(0, 1);
  }
  // Catches "/" alone, now empty, and doubled slashes such as "//a", which still have one at an
  // end.
  if (glob.empty() || glob.front() == '/' || glob.back() == '/') {
    return "--exclude '" + utf8 + "' names no file or folder";
  }
  if (glob.find('/') != std::string::npos) parsed.anchored = true;
  parsed.glob = glob;
  *pattern = parsed;
  return "";
}

bool MatchesExclude(const ExcludePattern& pattern, const std::string& relative, bool is_folder) {
  return MatchesFolded(pattern, Folded(patcher::Utf8ToCp1251(relative)), is_folder);
}

int MatchingExclude(const std::vector<ExcludePattern>& patterns, const std::string& relative,
                    bool is_folder) {
  if (patterns.empty()) return -1;
  const std::string path = Folded(patcher::Utf8ToCp1251(relative));
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (MatchesFolded(patterns[i], path, is_folder)) return static_cast<int>(i);
  }
  return -1;
}

int MatchingExcludeAlongPath(const std::vector<ExcludePattern>& patterns,
                             const std::string& relative) {
  if (patterns.empty()) return -1;
  const std::string path = Folded(patcher::Utf8ToCp1251(relative));
  // For "a/b/c.txt" this tries "a", then "a/b", as folders; the whole path follows below as a
  // file. An outer folder's match wins over an earlier pattern that matches only deeper down.
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // A leading '/' would give an empty folder name.
    if (slash == 0) continue;
    const std::string folder = path.substr(0, slash);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (MatchesFolded(patterns[i], folder, true)) return static_cast<int>(i);
    }
  }
  if (!path.empty() && path.back() == '/') return -1;  // the folder itself was tried
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (MatchesFolded(patterns[i], path, false)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace patchpack
