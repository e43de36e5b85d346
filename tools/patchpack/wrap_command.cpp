// patchpack wrap PAYLOAD --target linux|win32|win64 -o OUT [--stub FILE] [--strict]
//                [--description TEXT] [--product TEXT] [--company TEXT]
//                [--copyright TEXT]
//
// Makes a ready program that carries PAYLOAD: for linux, the Linux patcher
// with the payload appended behind its trailer; for win32 and win64, the
// Windows patcher.exe with the payload as its "PATCHDATA" 101 resource and a
// version resource naming the patch. The payload is first checked as the
// patcher would check it, and a damaged one is refused (wrap_run.h).
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "resources/embedded_messages.h"
#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/wrap/wrap_run.h"
#include "ui/message_table.h"

namespace patchpack {

namespace {

// Shown with a usage error. The help text below spells out its own usage line, so a change to the
// arguments has to be made in both.
constexpr char kSynopsis[] = "PAYLOAD --target linux|win32|win64 -o OUT [OPTIONS]";

// A printf format: the 32-bit program's capacity goes in.
constexpr char kHelp[] =
    "usage: patchpack wrap PAYLOAD --target linux|win32|win64 -o OUT [OPTIONS]\n"
    "\n"
    "Makes a ready patcher program that carries PAYLOAD. The payload is checked\n"
    "as the patcher checks it; a damaged one is refused.\n"
    "\n"
    "  --target linux   the Linux patcher with the payload appended (OUT is made\n"
    "                   executable)\n"
    "  --target win32   patcher.exe for x86 with the payload as its resource\n"
    "  --target win64   the same for x64\n"
    "  --stub FILE      the program to start from instead of the default; a\n"
    "                   payload it already carries is replaced\n"
    "  -o OUT           where to write the program\n"
    "  --strict         a warning is an error: nothing is written\n"
    "\n"
    "It prints the stub it used, the program's size, the payload's size and\n"
    "SHA-1, the container's size and the version strings it wrote. For win32 a\n"
    "container larger than the 32-bit patcher.exe can hold (%llu MiB, or\n"
    "%llu MiB beside a payload over %llu MiB) draws a warning: ship win64.\n"
    "\n"
    "Default stubs, the first that exists, FOLDER being patchpack's own folder:\n"
    "  linux: FOLDER/patcher, FOLDER/linux/patcher\n"
    "  win32: FOLDER/../win32/patcher.exe (a build tree), FOLDER/win32/patcher.exe\n"
    "  win64: FOLDER/../win64/patcher.exe, FOLDER/win64/patcher.exe\n"
    "\n"
    "The Windows program gets a version resource (Explorer's Details tab and the\n"
    "elevation prompt show it); N is the payload's patch version:\n"
    "  --description TEXT  FileDescription (default \"Glimmerfen patch N installer\")\n"
    "  --product TEXT      ProductName (default \"Glimmerfen patch N\")\n"
    "  --company TEXT      CompanyName (default \"Morrowvane\")\n"
    "  --copyright TEXT    LegalCopyright (default none)\n"
    "FileVersion and ProductVersion are \"N\" (binary N.0.0.0), OriginalFilename\n"
    "the name of OUT. A signature the stub carries is removed (it would not match\n"
    "the new program): sign OUT after wrapping.\n"
    "\n"
    "exit status: 0 written; 1 refused or failed (nothing written); 2 wrong\n"
    "arguments.\n";

// The options that consume the argument after them; --strict is passed to the parser apart, as a
// flag. A new option with a value needs its name here and a line in ParseArguments that reads it.
const char* const kValueOptions[] = {"--target",  "-o",        "--stub",     "--description",
                                     "--product", "--company", "--copyright"};

// Fills `options`; an error message when the arguments do not make sense.
std::string ParseArguments(const std::vector<std::string>& args, WrapOptions& options) {
  const CommandLine line = ParseCommandLine(
      args, std::set<std::string>(std::begin(kValueOptions), std::end(kValueOptions)),
      {"--strict"});
  // One problem is reported at a time, in the order of these checks: the parser's own error, the
  // PAYLOAD, the target, OUT, then options that do not fit the target.
  if (!line.error.empty()) return line.error;
  if (line.positional.empty()) return "no PAYLOAD given";
  if (line.positional.size() > 1) return "more than one PAYLOAD given";
  options.payload = line.positional[0];
  // A missing option and one given as empty text both come back empty, so an empty --stub means
  // the default stub and an empty -o counts as not given.
  const auto value = [&](const char* option) {
    const auto found = line.values.find(option);
    return found == line.values.end() ? std::string() : found->second;
  };
  options.target = value("--target");
  options.out = value("-o");
  options.stub = value("--stub");
  options.description = value("--description");
  options.product = value("--product");
  options.company = value("--company");
  // Tells an empty --company, which drops CompanyName, from an absent one, which keeps the default
  // publisher. The value alone cannot show the difference.
  options.company_given = line.values.count("--company") > 0;
  options.copyright = value("--copyright");
  options.strict = line.flags.count("--strict") > 0;
  if (options.target.empty()) return "no --target given";
  // Later code relies on this check: DefaultStubs and RunWrap treat whatever is not "linux" or
  // "win32" as a Windows x64 build.
  if (options.target != "linux" && options.target != "win32" && options.target != "win64") {
    return "unknown target '" + options.target + "'";
  }
  if (options.out.empty()) return "no -o OUT given";
  if (options.target == "linux") {
    // Refused rather than ignored, so the author does not expect strings that a Linux program
    // cannot carry. Presence is what counts, so even an empty --product is refused, and with
    // several given the first in this list is named.
    for (const char* option : {"--description", "--product", "--company", "--copyright"}) {
      if (line.values.count(option)) {
        return std::string(option) +
               " is for the Windows targets (a Linux program has no version resource)";
      }
    }
  }
  // An empty message means the arguments are usable.
  return std::string();
}

}  // namespace

int WrapCommand(const std::vector<std::string>& args) {
  // Help is looked for before parsing, so it prints even when PAYLOAD or --target is missing.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      // Turns bytes into whole MiB, 1,975,517,184 into 1884, and into the exact type %llu expects,
      // which std::uint64_t is not on every platform.
      const auto mib = [](std::uint64_t bytes) {
        return static_cast<unsigned long long>(bytes >> 20);
      };
      // The arguments must follow the order of the three %llu in the text: the container, the
      // container beside a large payload, then the payload limit. The last two are both 1007
      // today, so swapping them would not show in the output. A literal percent sign added to the
      // help has to be doubled.
      std::printf(kHelp, mib(kWin32Capacity.largest_container),
                  mib(kWin32Capacity.largest_container_beside_large_payload),
                  mib(kWin32Capacity.largest_small_payload));
      return 0;
    }
  }
  WrapOptions options;
  const std::string usage_problem = ParseArguments(args, options);
  if (!usage_problem.empty()) return ReportUsageError("wrap", usage_problem, kSynopsis);

  // The patcher's own messages, compiled into this program. RunWrap needs them to check the
  // payload and to quote what a player would see.
  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  return RunWrap(options, messages, kWin32Capacity, stdout, stderr);
}

}  // namespace patchpack
