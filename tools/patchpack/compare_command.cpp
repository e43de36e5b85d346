// `patchpack compare GAME_DIR NEW_DIR [options]`: whether a game folder after
// an install holds what NEW holds, as the game sees it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/host_tree.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/compare/compare_trees.h"

namespace patchpack {

namespace {

// Shown with a usage error, while --help prints kHelp instead. The options stand in both texts and
// in the lists given to ParseCommandLine, so a new option has to be added in all three places.
const char kSynopsis[] = "GAME_DIR NEW_DIR [--exclude PATTERN]... [--no-default-excludes]";

// The exit statuses named at the end are a contract with scripts that call the command; the
// returns in CompareCommand have to keep to them.
const char kHelp[] =
    "usage: patchpack compare GAME_DIR NEW_DIR [--exclude PATTERN]... [--no-default-excludes]\n"
    "\n"
    "Compares a game folder after an install (a try-out on a copy of OLD) with\n"
    "NEW_DIR as the game sees them, and prints 'same' or one line per\n"
    "difference:\n"
    "  - paths are matched without regard to case, as Windows matches them;\n"
    "  - files are compared by their bytes, curver.txt like any other;\n"
    "  - zip archives (recognised by their content) are compared entry by entry:\n"
    "    names lower-cased as the patcher's rebuild lower-cases them, contents\n"
    "    by their uncompressed bytes; compression, dates, order and comments\n"
    "    are no difference. A UTF-8 entry name that the rebuild's lower-casing\n"
    "    damaged is one.\n"
    "Folders count through the files in them: an empty folder on one side is a\n"
    "note (a patch neither creates empty folders nor deletes folders).\n"
    "\n"
    "  --exclude PATTERN      leave out matching paths of both folders, as given\n"
    "                         to diff; may be given many times\n"
    "  --no-default-excludes  compare .git/, .DS_Store, Thumbs.db and desktop.ini\n"
    "                         too, which diff and compare leave out by default\n"
    "                         (*.updtmp, a temporary an install left, is always\n"
    "                         compared)\n"
    "\n"
    "Example, after installing into a copy of OLD named try:\n"
    "\n"
    "  patchpack compare try/ game-12/\n"
    "\n"
    "exit status: 0 same; 1 different; 2 usage error or a file or folder that\n"
    "cannot be read.\n";

}  // namespace

// Results go to stdout: the difference lines, or 'same'. Notes, errors and the closing count go to
// stderr, so that redirected output holds the result alone.
int CompareCommand(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {}, {"--no-default-excludes"}, {"--exclude"});
  if (line.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // The first problem found is the one told: each later check runs only while this string is
  // empty.
  std::string usage_error = line.error;
  if (usage_error.empty() && line.positional.size() != 2) {
    usage_error = "give GAME_DIR and NEW_DIR";
  }
  std::vector<ExcludePattern> excludes;
  // Patterns given with --exclude are added to the defaults rather than replacing them;
  // --no-default-excludes starts from an empty list.
  if (!line.flags.count("--no-default-excludes")) excludes = DefaultCompareExcludes();
  if (line.lists.count("--exclude")) {
    for (const std::string& text : line.lists.at("--exclude")) {
      ExcludePattern pattern;
      if (usage_error.empty()) usage_error = ParseExcludePattern(text, &pattern);
      // Once an error is known, the pattern is added without having been parsed. It is never
      // matched against a path, because the usage error returns before the trees are scanned.
      excludes.push_back(pattern);
    }
  }
  if (!usage_error.empty()) return ReportUsageError("compare", usage_error, kSynopsis);

  const std::filesystem::path game_root = std::filesystem::u8path(line.positional[0]);
  const std::filesystem::path new_root = std::filesystem::u8path(line.positional[1]);
  // Both roots are checked before giving up, so that two bad folders are told in one run.
  bool roots_sound = true;
  for (const std::filesystem::path& root : {game_root, new_root}) {
    if (const std::string problem = TreeRootProblem(root); !problem.empty()) {
      std::fprintf(stderr, "patchpack compare: %s: %s\n", HostName(root).c_str(), problem.c_str());
      roots_sound = false;
    }
  }
  if (!roots_sound) return 2;

  const CompareReport report = CompareTrees(game_root, new_root, excludes);
  for (const std::string& note : report.notes) std::fprintf(stderr, "%s\n", note.c_str());
  for (const std::string& difference : report.differences) std::printf("%s\n", difference.c_str());
  for (const std::string& error : report.errors) {
    std::fprintf(stderr, "patchpack compare: %s\n", error.c_str());
  }
  // Errors are tested before differences. When a folder cannot be walked, CompareTrees returns
  // without comparing and the differences are empty, so the other order would print 'same'.
  // Differences found beside an unreadable file are still printed, but the status is 2.
  if (!report.errors.empty()) {
    std::fprintf(stderr, "patchpack compare: the folders could not be compared in full\n");
    return 2;
  }
  // Notes do not count here: trees that differ only by an empty folder are 'same', with status 0.
  if (report.differences.empty()) {
    std::printf("same\n");
    return 0;
  }
  const std::size_t count = report.differences.size();
  std::fprintf(stderr, "patchpack compare: %zu %s\n", count,
               count == 1 ? "difference" : "differences");
  return 1;
}

}  // namespace patchpack
