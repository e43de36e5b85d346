/*
 * Checks how exclude patterns are parsed and matched against paths. A pattern's text is first
 * parsed, which gives an empty string or the error to show; a parsed pattern is then matched
 * against one path, or a list of them is searched for the index of a match, with -1 for none. The
 * search either takes the path as a whole or tries the folders along it too. The built-in defaults
 * go through both searches, and the tests rely on their order.
 */
#include "tools/patchpack/authoring/exclude_patterns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace patchpack {
namespace {

struct MatchCase {
  const char* pattern;
  const char* path;
  // Whether the path itself is a folder, which decides for patterns ending in '/'.
  bool is_folder;
  bool matches;
};

TEST(ExcludePatternsTest, MatchesPathsAsDocumented) {
  // The rows come in pairs around each rule, one path that matches and a near one that does not.
  // For instance, '*.bak' takes 'data/deep/x.bak' but not 'data.bak/x.txt', because a match on one
  // path looks at its last name and not at the folders above it.
  const MatchCase cases[] = {
      // Without '/': a name at any depth.
      {"*.bak", "x.bak", false, true},
      {"*.bak", "data/deep/x.bak", false, true},
      {"*.bak", "x.bak.txt", false, false},
      {"*.bak", "data.bak/x.txt", false, false},
      {"Thumbs.db", "data/THUMBS.DB", false, true},  // letters without regard to case
      {"thumbs.db", "Thumbs.db", false, true},
      {"?.txt", "a.txt", false, true},
      {"?.txt", "ab.txt", false, false},
      {"[ab].txt", "b.txt", false, true},
      {"[ab].txt", "c.txt", false, false},
      {"[!ab].txt", "c.txt", false, true},
      {"[!ab].txt", "a.txt", false, false},
      {"log[0-9].txt", "log7.txt", false, true},
      {"log[0-9].txt", "logx.txt", false, false},
      {"[", "[", false, true},  // an unclosed '[' is itself
      // Cyrillic letters fold too: "ТЕСТ.txt" against "тест.txt".
      {"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", "\xD0\xA2\xD0\x95\xD0\xA1\xD0\xA2.txt", false, true},
      // A trailing '/': folders only.
      {".git/", ".git", true, true},
      {".git/", "mods/.git", true, true},
      {".git/", ".git", false, false},
      {"cache/", "data/cache", true, true},
      // With '/' inside: the whole path from the root.
      {"data/cache/*", "data/cache/a.tmp", false, true},
      {"data/cache/*", "data/cache/sub/a.tmp", false, false},
      {"data/cache/*", "mods/data/cache/a.tmp", false, false},
      {"data\\cache\\*", "data/cache/a.tmp", false, true},  // '\' separates as '/' does
      {"data/**/*.bak", "data/x.bak", false, true},
      {"data/**/*.bak", "data/a/b/x.bak", false, true},
      {"data/**/*.bak", "other/x.bak", false, false},
      {"**/tmp", "a/b/tmp", false, true},
      {"**/tmp", "tmp", false, true},
      {"data/**", "data/a/b", false, true},
      // A leading '/': at the root only.
      {"/notes.txt", "notes.txt", false, true},
      {"/notes.txt", "data/notes.txt", false, false},
      {"*", "anything", false, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    ExcludePattern pattern;
    // An empty string means the pattern was accepted; otherwise there is nothing valid to match
    // with.
    ASSERT_EQ(ParseExcludePattern(c.pattern, &pattern), "");
    EXPECT_EQ(MatchesExclude(pattern, c.path, c.is_folder), c.matches);
  }
}

TEST(ExcludePatternsTest, RefusesPatternsThatNameNothing) {
  // Slashes alone leave no name to match, and so does an empty component at the end, as in 'a//'.
  // The last row fails for another reason: paths are kept in Windows-1251, so a character outside
  // it could never match.
  const std::pair<const char*, const char*> cases[] = {
      {"", "--exclude '' is empty"},
      {"/", "--exclude '/' names no file or folder"},
      {"//", "--exclude '//' names no file or folder"},
      {"a//", "--exclude 'a//' names no file or folder"},
      {"\xE2\x9C\x93",
       "--exclude '\xE2\x9C\x93' has the character '\xE2\x9C\x93' (U+2713), which "
       "Windows-1251 cannot hold"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    ExcludePattern pattern;
    EXPECT_EQ(ParseExcludePattern(text, &pattern), error);
  }
}

TEST(ExcludePatternsTest, TheDefaultsLeaveOutWhatShouldNotShip) {
  const std::vector<ExcludePattern> defaults = DefaultExcludePatterns();
  // The flag is true for folders. The spellings vary in case on purpose, since 'data/.ds_store'
  // has to be caught as '.DS_Store' is.
  const std::pair<const char*, bool> junk[] = {
      {".git", true},           {"mods/.git", true},
      {".DS_Store", false},     {"data/.ds_store", false},
      {"Thumbs.db", false},     {"data/desktop.ini", false},
      {"Desktop.ini", false},   {"data/a.zip.updtmp", false},
      {"gf.exe.UPDOLD", false},
  };
  for (const auto& [path, is_folder] : junk) {
    // Any index will do here; which default matched is not the point.
    EXPECT_GE(MatchingExclude(defaults, path, is_folder), 0) << path;
  }
  // Near misses that have to ship: a plain file called '.git', names that only begin like a
  // default, and an .ini file other than desktop.ini.
  const std::pair<const char*, bool> kept[] = {
      {".git", false}, {".gitignore", false}, {"gf.exe", false},
      {"data", true},  {"thumbs.dbx", false}, {"data/game.ini", false},
  };
  for (const auto& [path, is_folder] : kept) {
    EXPECT_EQ(MatchingExclude(defaults, path, is_folder), -1) << path;
  }
}

TEST(ExcludePatternsTest, AlongAPathEveryFolderIsTried) {
  std::vector<ExcludePattern> patterns = DefaultExcludePatterns();
  ExcludePattern cache;
  ASSERT_EQ(ParseExcludePattern("data/cache/", &cache), "");
  patterns.push_back(cache);
  // The added pattern is last, so its index is the old number of defaults. The 0 and 2 expected
  // below are places in the default list, so reordering the defaults means changing them too.
  const int author = static_cast<int>(patterns.size()) - 1;
  // A pattern without a trailing '/' names folders too ("thumbs.db/").
  const std::pair<const char*, int> cases[] = {
      {"mod/.git/config", 0}, {"mod/.git/", 0},         {".git/objects/ab", 0},
      {"icons/Thumbs.db", 2}, {"data/cache/a", author}, {"data/cache/", author},
      {"data/cached/a", -1},  {"mod/.gitignore", -1},   {"icons/sword.dds", -1},
      {"thumbs.db/", 2},
  };
  for (const auto& [path, expected] : cases) {
    // The path alone says what is a folder: names before a '/' are, and the last one is only when
    // a '/' ends the path. So 'data/cache/' matches the folder pattern itself, 'data/cache/a'
    // matches through its parent, and 'data/cached/a' does not match because names are compared
    // whole.
    EXPECT_EQ(MatchingExcludeAlongPath(patterns, path), expected) << path;
  }
}

}  // namespace
}  // namespace patchpack
