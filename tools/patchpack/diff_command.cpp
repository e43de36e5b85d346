// `patchpack diff OLD_DIR NEW_DIR --version N -o PAYLOAD [options]`: the
// payload that turns one game tree into another.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/authoring/delta_making.h"
#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/diff_progress.h"
#include "tools/patchpack/authoring/output_path.h"
#include "tools/patchpack/authoring/patch_listing.h"
#include "tools/patchpack/authoring/payload_output.h"
#include "tools/patchpack/authoring/tree_diff.h"
#include "tools/patchpack/authoring/version_number.h"
#include "tools/patchpack/commands.h"

namespace patchpack {

namespace {

// The synopsis; its second line lines up under the first in the usage line.
const char kSynopsis[] =
    "OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj] [--strict]\n"
    "                      [--exclude PATTERN]... [--no-default-excludes] [--level L]\n"
    "                      [--no-delta] [--verbose]";

// Goes to stdout for --help, before any other argument is checked. The default exclusions are
// spelled out in the text, so a change to DefaultExcludePatterns has to be repeated here.
const char kDiffHelp[] =
    "usage: patchpack diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj] [--strict]\n"
    "                      [--exclude PATTERN]... [--no-default-excludes] [--level L]\n"
    "                      [--no-delta] [--verbose]\n"
    "\n"
    "Builds the payload that turns the game tree OLD_DIR into NEW_DIR:\n"
    "  - files new in NEW are sent whole; changed ones as a delta from OLD's\n"
    "    file where that is smaller once compressed, else whole;\n"
    "  - zip archives (recognised by their content) in both trees whose entries\n"
    "    differ are rebuilt: added and changed entries are sent, removed ones\n"
    "    excluded; entries are compared by their uncompressed bytes, names\n"
    "    lower-cased as the patcher lower-cases them, and sent under their\n"
    "    lower-cased names (the patcher keeps every entry name in lower case);\n"
    "    a changed entry goes as a delta from OLD's entry of its name where\n"
    "    that is smaller;\n"
    "  - files gone from NEW are removed.\n"
    "Paths compare without regard to case, as on Windows. Differences a patch\n"
    "cannot express (a file turning into a folder, a change of case alone, two\n"
    "entries of one archive that lower-case alike, links, names Windows-1251\n"
    "cannot hold) are refused; folders a patch cannot create or delete are\n"
    "warned about.\n"
    "\n"
    "Warnings also say when the patch may not make sense: a tree without the\n"
    "game's marker files (gf.exe, data\\game.ini), NEW's curver.txt missing or\n"
    "disagreeing with --version, an OLD whose curver.txt the patcher would\n"
    "refuse or ask about, an OLD newer than NEW (the trees look swapped), a\n"
    "patch that changes nothing.\n"
    "\n"
    "  --version N          the version the patch installs (signed 32-bit)\n"
    "  -o PAYLOAD           the payload file; never inside OLD_DIR or NEW_DIR\n"
    "  --bcj                pass the container through the x86 branch filter\n"
    "  --strict             treat every warning as an error: nothing is written\n"
    "  --level L            compression effort, 0 (fastest, for trying a patch out)\n"
    "                       to 9 (smallest payload, the default)\n"
    "  --exclude PATTERN    leave out matching paths of both trees (neither sent\n"
    "                       nor removed); may be given many times\n"
    "  --no-default-excludes  do not leave out .git/, .DS_Store, Thumbs.db,\n"
    "                       desktop.ini, *.updtmp and *.updold, as is done by\n"
    "                       default\n"
    "  --no-delta           send changed files and entries whole, as before deltas\n"
    "  --verbose            list every record before the payload's lines: each\n"
    "                       file sent and entry added with its size, each delta\n"
    "                       with its sizes, each entry dropped and file removed,\n"
    "                       as 'inspect' lists them\n"
    "\n"
    "PATTERN is matched against paths relative to the tree, without regard to\n"
    "case: '*' any run of characters within a name, '?' one character, '[abc]'\n"
    "one of those, '**' any run across folders; a trailing '/' matches folders\n"
    "only, a leading '/' the root only. Without a '/' inside, a pattern matches\n"
    "a name at any depth ('*.bak'); with one, the whole path ('data/cache/*').\n"
    "\n"
    "Example:\n"
    "\n"
    "  patchpack diff game-11/ game-12/ --version 12 -o patch12.bin\n";

std::string Count(std::size_t count, const char* side) {
  return std::to_string(count) + " in " + side;
}

// "excluded by default: .git/ (1 in OLD, 1 in NEW), Thumbs.db (2 in NEW)".
std::string ExclusionNote(const char* heading, const std::vector<ExcludePattern>& patterns,
                          const TreeDiffReport& report, std::size_t first, std::size_t end) {
  std::string note;
  // The index runs over the half-open range from `first` to `end` and picks from three lists at
  // once: the patterns and the report's two lists of counts. They must therefore be in the same
  // order, and `patterns` must be the list the trees were compared with.
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t in_old = report.excluded_old[i], in_new = report.excluded_new[i];
    // A pattern that left nothing out of either tree is not named.
    if (in_old == 0 && in_new == 0) continue;
    std::string counts = in_old > 0 ? Count(in_old, "OLD") : "";
    // The comma is added only after an OLD count: 1 and 2 give "1 in OLD, 2 in NEW", 0 and 2 give
    // "2 in NEW".
    if (in_new > 0) counts += (counts.empty() ? "" : ", ") + Count(in_new, "NEW");
    note += (note.empty() ? "" : ", ") + patterns[i].text + " (" + counts + ")";
  }
  // The heading is added only when some pattern matched; an empty string tells SummaryNotes to
  // drop the note.
  return note.empty() ? "" : std::string(heading) + note;
}

// `default_patterns` is the number of patterns at the front of `patterns` that came from the
// defaults; those behind it were given with --exclude. Each group gets its own note, so that a
// user can see which paths were left out without being asked for.
std::vector<std::string> SummaryNotes(const TreeDiffReport& report,
                                      const std::vector<ExcludePattern>& patterns,
                                      std::size_t default_patterns) {
  std::vector<std::string> notes;
  if (report.lowered_entries > 0) {
    notes.push_back("lower-cased: " + std::to_string(report.lowered_entries) +
                    (report.lowered_entries == 1 ? " new entry" : " new entries") +
                    " named with upper-case letters in NEW (the patcher keeps every entry name "
                    "in lower case)");
  }
  // With 6 default patterns and 2 given ones, the first call covers indices 0 to 5 and the second
  // 6 and 7. With --no-default-excludes the first range is empty and yields no note.
  for (const std::string& note :
       {ExclusionNote("excluded by default: ", patterns, report, 0, default_patterns),
        ExclusionNote("excluded by --exclude: ", patterns, report, default_patterns,
                      patterns.size())}) {
    if (!note.empty()) notes.push_back(note);
  }
  return notes;
}

}  // namespace

// Arguments are checked first, then the roots and the output path, and only then are the trees
// compared, deltas made and the payload handed to FinishPatchCommand. Usage errors end in
// ReportUsageError; what is found later is gathered in `diagnostics`, which FinishPatchCommand
// receives on both of its paths.
int DiffCommand(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(
      args, {"-o", "--version", "--level"},
      {"--bcj", "--strict", "--no-default-excludes", "--verbose", "--no-delta"}, {"--exclude"});
  if (line.help) {
    std::fputs(kDiffHelp, stdout);
    return 0;
  }
  // Holds the first usage error, and every later check is skipped once it is set. The order
  // matters: the checks for --version and -o come before the values are fetched with at(), which
  // throws when the key is absent.
  std::string usage_error = line.error;
  if (usage_error.empty() && line.positional.size() != 2) usage_error = "give OLD_DIR and NEW_DIR";
  if (usage_error.empty() && !line.values.count("--version")) usage_error = "give --version N";
  if (usage_error.empty() && !line.values.count("-o")) usage_error = "give the output: -o PAYLOAD";
  std::int32_t version = 0;
  if (usage_error.empty()) usage_error = ParseVersionNumber(line.values.at("--version"), &version);
  PayloadSettings settings;
  settings.x86_filter = line.flags.count("--bcj") > 0;
  // --level is optional; without it the level PayloadSettings starts with stays in force.
  if (usage_error.empty() && line.values.count("--level"))
    usage_error = ParseLevel(line.values.at("--level"), &settings.level);
  TreeDiffOptions options;
  options.sense_checks = true;
  if (!line.flags.count("--no-default-excludes")) options.excludes = DefaultExcludePatterns();
  // Taken after the defaults are in and before any --exclude pattern is added, since SummaryNotes
  // splits the list at this index.
  const std::size_t default_patterns = options.excludes.size();
  if (line.lists.count("--exclude")) {
    for (const std::string& text : line.lists.at("--exclude")) {
      ExcludePattern pattern;
      // After an earlier error the pattern is added unparsed, which does no harm: the usage error
      // returns before the patterns are used.
      if (usage_error.empty()) usage_error = ParseExcludePattern(text, &pattern);
      options.excludes.push_back(pattern);
    }
  }
  // Past this point there are exactly two positional arguments, -o is present and the version has
  // been parsed, which the lines below rely on when they index and call at().
  if (!usage_error.empty()) {
    return ReportUsageError("diff", usage_error, kSynopsis);
  }

  const std::filesystem::path old_root = std::filesystem::u8path(line.positional[0]);
  const std::filesystem::path new_root = std::filesystem::u8path(line.positional[1]);
  const std::filesystem::path output = std::filesystem::u8path(line.values.at("-o"));
  Diagnostics diagnostics;
  // Set before the first check, so that it already holds for whatever the root and output checks
  // report.
  if (line.flags.count("--strict")) diagnostics.TreatWarningsAsErrors();
  // Nothing is read or compared before the trees and the output are known to be sound.
  if (CheckTreeRoots(old_root, new_root, diagnostics)) {
    CheckOutputPath(output, {{{"OLD", old_root}, {"NEW", new_root}}, {}}, diagnostics);
  }
  // Ends with empty contents, through the same function as a full run, so that errors found this
  // early are handled like later ones.
  if (diagnostics.HasErrors()) return FinishPatchCommand("diff", {}, diagnostics, settings, output);

  TreeDiffReport report;
  PatchContents contents;
  {
    // The meters live only in this block, while `options` is needed again for the summary. The
    // hooks are therefore cleared before the block ends, so that `options` keeps none that came
    // from destroyed meters.
    const DiffProgressMeters progress;
    options.progress = progress.hooks();
    contents = DiffTrees(old_root, new_root, version, diagnostics, &report, options);
    options.progress = {};
  }
  // Deltas are a separate pass over what DiffTrees collected. With --no-delta the contents stay as
  // they are, and after an error the work would be wasted.
  if (!line.flags.count("--no-delta") && !diagnostics.HasErrors()) {
    // A bare output name such as patch12.bin has an empty parent path, so "." stands in for the
    // current folder; out/patch12.bin gives "out".
    DeltaSettings deltas;
    // Large entries are inflated beside the payload, where there is room for it.
    deltas.limits.temporary_folder = output.parent_path().empty() ? "." : output.parent_path();
    MakeDeltas(contents, deltas, diagnostics);
  }
  // Must be given the same patterns, in the same order, as DiffTrees received, because the
  // report's counts are matched to them by index.
  std::vector<std::string> summary = SummaryNotes(report, options.excludes, default_patterns);
  if (line.flags.count("--verbose")) {
    // Listed after MakeDeltas, so that the records show the deltas as they go into the payload
    // rather than the whole files they replace. They follow the notes in the summary.
    const std::vector<std::string> records = ListPatch(contents);
    summary.insert(summary.end(), records.begin(), records.end());
  }
  // Errors from DiffTrees or MakeDeltas do not return early; they reach FinishPatchCommand in
  // `diagnostics`, together with the contents and the summary.
  return FinishPatchCommand("diff", contents, diagnostics, settings, output, summary);
}

}  // namespace patchpack
