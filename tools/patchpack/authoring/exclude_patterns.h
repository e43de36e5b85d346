#pragma once

// Which paths of a game tree `diff` leaves out: files that should never
// ship (version-control folders, the folder caches of Windows and macOS, the
// rebuild's own temporaries) and whatever the author names with --exclude.
// A left-out path is neither sent nor removed, in OLD as in NEW.
//
// Pattern syntax, on paths relative to the tree's root:
//   *        any run of characters within one name
//   ?        one character other than '/'
//   [abc]    one of the characters listed; [a-z] a range; [!abc] none of them
//   **       any run of characters across folders ("data/**/*.bak")
//   name/    a trailing '/' matches folders only (and so all they hold)
//   /name    a leading '/' matches at the root only
// A pattern without '/' (a trailing one aside) matches a name at any depth;
// one with '/' inside matches the whole relative path. '\' separates folders
// as '/' does. Letters match without regard to case, as Windows names do.

#include <cstddef>
#include <string>
#include <vector>

namespace patchpack {

struct ExcludePattern {
  std::string text;           // as given, for the summary
  std::string glob;           // lower-cased Windows-1251, '/' separated, no leading or trailing '/'
  bool anchored = false;      // matched against the whole relative path
  bool folders_only = false;  // a trailing '/'
};

// The patterns left out unless --no-default-excludes is given.
std::vector<ExcludePattern> DefaultExcludePatterns();

// Parses one --exclude value; returns why it is not a pattern, or "".
std::string ParseExcludePattern(const std::string& utf8, ExcludePattern* pattern);

// `relative` is a path below the tree's root, '/' separated, UTF-8.
bool MatchesExclude(const ExcludePattern& pattern, const std::string& relative, bool is_folder);

// The first pattern that matches, or -1.
int MatchingExclude(const std::vector<ExcludePattern>& patterns, const std::string& relative,
                    bool is_folder);

// The same for a path whose folders are not walked one by one, such as a zip
// entry's name: each folder along it is tried first, then the whole path (a
// folder too when it ends in '/').
int MatchingExcludeAlongPath(const std::vector<ExcludePattern>& patterns,
                             const std::string& relative);

}  // namespace patchpack
