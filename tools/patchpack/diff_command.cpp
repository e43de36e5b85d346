// `patchpack diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj]`: the payload
// that turns one game tree into another.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/output_path.h"
#include "tools/patchpack/authoring/payload_output.h"
#include "tools/patchpack/authoring/tree_diff.h"
#include "tools/patchpack/authoring/version_number.h"
#include "tools/patchpack/commands.h"

namespace patchpack {

namespace {

const char kUsage[] = "usage: patchpack diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj]\n";

const char kDiffHelp[] =
    "usage: patchpack diff OLD_DIR NEW_DIR --version N -o PAYLOAD [--bcj]\n"
    "\n"
    "Builds the payload that turns the game tree OLD_DIR into NEW_DIR:\n"
    "  - files new in NEW, or changed, are sent whole;\n"
    "  - zip archives (recognised by their content) in both trees whose entries\n"
    "    differ are rebuilt: added and changed entries are sent, removed ones\n"
    "    excluded; entries are compared by their uncompressed bytes, names\n"
    "    lower-cased as the patcher lower-cases them, and sent under their\n"
    "    lower-cased names (the patcher keeps every entry name in lower case);\n"
    "  - files gone from NEW are removed.\n"
    "Paths compare without regard to case, as on Windows. Differences a patch\n"
    "cannot express (a file turning into a folder, a change of case alone, two\n"
    "entries of one archive that lower-case alike, links, names Windows-1251\n"
    "cannot hold) are refused; folders a patch cannot create or delete are\n"
    "warned about.\n"
    "\n"
    "  --version N   the version the patch installs (signed 32-bit)\n"
    "  --bcj         pass the container through the x86 branch filter\n"
    "\n"
    "Example:\n"
    "\n"
    "  patchpack diff game-11/ game-12/ --version 12 -o patch12.bin\n";

std::vector<std::string> SummaryNotes(const TreeDiffReport& report) {
  std::vector<std::string> notes;
  if (report.lowered_entries > 0) {
    notes.push_back("lower-cased: " + std::to_string(report.lowered_entries) +
                    (report.lowered_entries == 1 ? " new entry" : " new entries") +
                    " named with upper-case letters in NEW (the patcher keeps every entry name "
                    "in lower case)");
  }
  return notes;
}

}  // namespace

int DiffCommand(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {"-o", "--version"}, {"--bcj"});
  if (line.help) {
    std::fputs(kDiffHelp, stdout);
    return 0;
  }
  std::string usage_error = line.error;
  if (usage_error.empty() && line.positional.size() != 2) usage_error = "give OLD_DIR and NEW_DIR";
  if (usage_error.empty() && !line.values.count("--version")) usage_error = "give --version N";
  if (usage_error.empty() && !line.values.count("-o")) usage_error = "give the output: -o PAYLOAD";
  std::int32_t version = 0;
  if (usage_error.empty()) usage_error = ParseVersionNumber(line.values.at("--version"), &version);
  if (!usage_error.empty()) {
    std::fprintf(stderr, "patchpack diff: %s\n%s", usage_error.c_str(), kUsage);
    return 2;
  }

  const bool x86_filter = line.flags.count("--bcj") > 0;
  const std::filesystem::path old_root = std::filesystem::u8path(line.positional[0]);
  const std::filesystem::path new_root = std::filesystem::u8path(line.positional[1]);
  const std::filesystem::path output = std::filesystem::u8path(line.values.at("-o"));
  Diagnostics diagnostics;
  // Nothing is read or compared before the trees and the output are known to be sound.
  if (CheckTreeRoots(old_root, new_root, diagnostics)) {
    CheckOutputPath(output, {{{"OLD", old_root}, {"NEW", new_root}}, {}}, diagnostics);
  }
  if (diagnostics.HasErrors())
    return FinishPatchCommand("diff", {}, diagnostics, x86_filter, output);

  TreeDiffReport report;
  const PatchContents contents = DiffTrees(old_root, new_root, version, diagnostics, &report);
  return FinishPatchCommand("diff", contents, diagnostics, x86_filter, output,
                            SummaryNotes(report));
}

}  // namespace patchpack
