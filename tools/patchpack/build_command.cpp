// `patchpack build MANIFEST -o PAYLOAD [--bcj] [--strict] [--level L]`: a payload from a
// manifest.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/authoring/delta_making.h"
#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/manifest_checks.h"
#include "tools/patchpack/authoring/manifest_contents.h"
#include "tools/patchpack/authoring/output_path.h"
#include "tools/patchpack/authoring/payload_output.h"
#include "tools/patchpack/commands.h"

namespace patchpack {

namespace {

// The options described here have to match the names BuildCommand hands to ParseCommandLine and
// the short usage line it gives to ReportUsageError.
const char kBuildHelp[] =
    "usage: patchpack build MANIFEST -o PAYLOAD [--bcj] [--strict] [--level L]\n"
    "\n"
    "Builds a payload from a manifest: a UTF-8 text file, one record per line.\n"
    "\n"
    "  version N                  the version the patch installs (signed 32-bit)\n"
    "  file TARGET <- SOURCE      write SOURCE whole as TARGET\n"
    "  file TARGET <- SOURCE delta OLD_SOURCE\n"
    "                             send SOURCE as a delta from OLD_SOURCE, the\n"
    "                             bytes TARGET has on the players' disks\n"
    "  archive TARGET             rebuild the zip archive TARGET with:\n"
    "    add ENTRY <- SOURCE        a new entry (replaces an old one of that name)\n"
    "    add ENTRY <- SOURCE delta OLD_SOURCE\n"
    "                               the same as a delta from OLD_SOURCE, the old\n"
    "                               entry's uncompressed bytes\n"
    "    drop ENTRY                 an old entry left out\n"
    "  remove TARGET              delete TARGET after the new files are in place\n"
    "\n"
    "TARGET is a path in the game folder ('/' or '\\' between folders); SOURCE a\n"
    "file relative to the manifest's folder; ENTRY a name inside the archive, in\n"
    "lower case. Quote names with spaces (\"a b.txt\"); '#' starts a comment.\n"
    "\n"
    "  -o PAYLOAD   the payload file; never the manifest or one of its sources\n"
    "  --bcj        pass the container through the x86 branch filter (filter flag 1)\n"
    "  --strict     treat every warning as an error: nothing is written\n"
    "  --level L    compression effort, 0 (fastest, for trying a patch out) to 9\n"
    "               (smallest payload, the default)\n"
    "\n"
    "Warnings also say when the patch may not make sense: it changes nothing, a\n"
    "curver.txt it writes disagrees with its version, it removes gf.exe or\n"
    "data\\game.ini (by which the patcher finds the game folder), or it writes\n"
    "a file that should not ship (.git/, .DS_Store, Thumbs.db, desktop.ini,\n"
    "*.updtmp, *.updold).\n"
    "\n"
    "Example manifest:\n"
    "\n"
    "  version 12\n"
    "  file gf.exe <- build/gf.exe\n"
    "  archive data/textures.zip\n"
    "    add icons/sword.dds <- art/sword.dds\n"
    "    drop icons/old_sword.dds\n"
    "  remove data/obsolete.dat\n"
    "\n"
    "  patchpack build patch12.txt -o patch12.bin\n";

std::string SourceLabel(int line, const std::string& text) {
  return "the source of line " + std::to_string(line) + " ('" + text + "')";
}

// The files `build` reads, which the payload must not replace.
RunInputs BuildInputs(const std::filesystem::path& manifest_path, const ParsedManifest& parsed) {
  RunInputs inputs;
  inputs.files.push_back({"the manifest", manifest_path});
  for (const ManifestFile& file : parsed.manifest.files) {
    inputs.files.push_back(
        {SourceLabel(file.line, file.source), ManifestSourcePath(parsed.base_folder, file.source)});
    // An empty `delta_source` means the file is sent whole, so there is no second input to
    // protect.
    if (!file.delta_source.empty()) {
      inputs.files.push_back({SourceLabel(file.line, file.delta_source),
                              ManifestSourcePath(parsed.base_folder, file.delta_source)});
    }
  }
  // Of an archive's records only the adds name files on the author's disk; its drops name entries
  // inside the archive.
  for (const ManifestArchive& archive : parsed.manifest.archives) {
    for (const ManifestEntry& entry : archive.adds) {
      inputs.files.push_back({SourceLabel(entry.line, entry.source),
                              ManifestSourcePath(parsed.base_folder, entry.source)});
      if (!entry.delta_source.empty()) {
        inputs.files.push_back({SourceLabel(entry.line, entry.delta_source),
                                ManifestSourcePath(parsed.base_folder, entry.delta_source)});
      }
    }
  }
  return inputs;
}

}  // namespace

// After the command line is accepted, every way out goes through FinishPatchCommand, with empty
// contents when the run stops before the sources are resolved. Errors in a manifest that could be
// read do not stop the run at once: the output path is still checked and the sources resolved, so
// one run can report more of them. The checks of the whole patch and the making of deltas need a
// run without errors.
int BuildCommand(const std::vector<std::string>& args) {
  const CommandLine line = ParseCommandLine(args, {"-o", "--level"}, {"--bcj", "--strict"});
  // Tested before any usage error, so a request for help is answered even when the rest of the
  // line is wrong.
  if (line.help) {
    std::fputs(kBuildHelp, stdout);
    return 0;
  }
  // Each later test runs only while this text is empty, so the first complaint is the one
  // reported. The uses of `positional[0]` and `at("-o")` further down rely on these tests having
  // passed.
  std::string usage_error = line.error;
  if (usage_error.empty() && line.positional.size() != 1) usage_error = "give one MANIFEST";
  if (usage_error.empty() && !line.values.count("-o")) usage_error = "give the output: -o PAYLOAD";
  PayloadSettings settings;
  settings.x86_filter = line.flags.count("--bcj") > 0;
  if (usage_error.empty() && line.values.count("--level"))
    usage_error = ParseLevel(line.values.at("--level"), &settings.level);
  if (!usage_error.empty()) {
    return ReportUsageError("build", usage_error,
                            "MANIFEST -o PAYLOAD [--bcj] [--strict] [--level L]");
  }

  const std::filesystem::path manifest_path = std::filesystem::u8path(line.positional[0]);
  const std::filesystem::path output = std::filesystem::u8path(line.values.at("-o"));
  Diagnostics diagnostics;
  // Set before parsing, which already records into these diagnostics.
  if (line.flags.count("--strict")) diagnostics.TreatWarningsAsErrors();
  const ParsedManifest parsed = ParseManifestFile(manifest_path, diagnostics);
  if (!parsed.read) return FinishPatchCommand("build", {}, diagnostics, settings, output);
  // Parsing may have recorded errors already, so the path check is judged by the increase. With 2
  // errors before and 2 after, the output path is fine and the run goes on to the sources.
  const int errors_before = diagnostics.ErrorCount();
  CheckOutputPath(output, BuildInputs(manifest_path, parsed), diagnostics);
  if (diagnostics.ErrorCount() > errors_before) {
    return FinishPatchCommand("build", {}, diagnostics, settings, output);
  }
  PatchContents contents = ResolveParsedManifest(parsed, diagnostics);
  if (!diagnostics.HasErrors()) {
    CheckManifestPatch(parsed, contents, diagnostics);
    // The checks of the whole patch record after parsing and resolving, so sorting puts their
    // findings among the earlier ones in manifest order.
    diagnostics.SortByLine();
  }
  // Asked again because CheckManifestPatch may have added errors, which under --strict includes
  // its warnings.
  if (!diagnostics.HasErrors()) {
    // The deltas the manifest states, whatever their size.
    DeltaSettings deltas;
    deltas.only_when_smaller = false;
    // A bare name such as patch12.bin has an empty parent path, so "." stands for the current
    // folder.
    deltas.limits.temporary_folder = output.parent_path().empty() ? "." : output.parent_path();
    MakeDeltas(contents, deltas, diagnostics);
  }
  return FinishPatchCommand("build", contents, diagnostics, settings, output);
}

}  // namespace patchpack
