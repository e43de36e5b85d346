// `patchpack check PAYLOAD|PROGRAM GAME-FOLDER`: what installing the payload
// into the game folder would do, found by running the patcher's own install
// against the folder with nothing written.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/check/check_run.h"
#include "tools/patchpack/commands.h"

namespace patchpack {

namespace {

// Goes with usage errors. The first line of kHelp spells out the same arguments, so change the two
// together.
const char kSynopsis[] = "PAYLOAD|PROGRAM GAME-FOLDER [--strict] [--verbose]";

// The line names listed here are the ones the report is given as literals, such as "ask" or
// "rebuild" in record_lines.cpp, so a renamed or new kind of line has to be changed here too. The
// text is printed with fputs, so a percent sign in it would need no escaping.
const char kHelp[] =
    "usage: patchpack check PAYLOAD|PROGRAM GAME-FOLDER [--strict] [--verbose]\n"
    "\n"
    "A dry run: installs PAYLOAD (or the payload a wrapped program carries) into\n"
    "GAME-FOLDER with the patcher's own install engine, reading what the install\n"
    "reads and writing nothing, and says what the install would do and every\n"
    "problem it would meet, one line each:\n"
    "\n"
    "  payload: P (KIND), version N     the payload checked\n"
    "  stamp: ...                       curver.txt as read, and as rewritten\n"
    "  ask: TEXT                        a question the player gets (check goes on\n"
    "                                   as if they answered Yes)\n"
    "  create: FOLDER\\                  a folder made for a new file\n"
    "  write: PATH (N bytes, ...)       a file written whole\n"
    "  rebuild: PATH (...)              an archive rebuilt: its entries and size\n"
    "  remove: PATH                     a file deleted\n"
    "  space: ...                       what the temporaries need, what is free\n"
    "  note: ...                        a fact that does not stop the install\n"
    "  warning: ...                     the install goes on, but the folder is not\n"
    "                                   what the patch was made for\n"
    "  problem: ...                     the install would fail here: why\n"
    "  error: TEXT                      the box the player would get\n"
    "  result: ...                      the verdict\n"
    "\n"
    "Every archive is opened and walked as the rebuild walks it, also after a\n"
    "failure: whether it opens, which dropped entries it lacks, which kept\n"
    "entries the rebuild renames and which names the game would not find.\n"
    "Every file the commit replaces or deletes is looked at as the patcher on\n"
    "this system would: on Windows, files held open by another program fail\n"
    "the install, read-only ones do not.\n"
    "\n"
    "  --strict    a warning makes the exit status 1\n"
    "  --verbose   name every kept entry whose name the rebuild lower-cases, and\n"
    "              every dropped entry an archive lacks\n"
    "\n"
    "exit status: 0 the patch would install; 1 it would not; 2 usage error, or\n"
    "PAYLOAD or GAME-FOLDER cannot be read.\n"
    "\n"
    "Example:\n"
    "\n"
    "  patchpack check patcher.exe \"C:\\Games\\Glimmerfen\"\n";

}  // namespace

// Settles the command line in order, help, then parse errors, then the number of arguments, and
// starts the check only when all of that is in order.
int CheckCommand(const std::vector<std::string>& args) {
  // Each switch is spelled here and again where its flag is looked up below; a new one needs both
  // places and a line in the help.
  const CommandLine line = ParseCommandLine(args, {}, {"--strict", "--verbose"});
  // Looked at before the error, so that a request for help is met with status 0 even if the other
  // arguments are wrong.
  if (line.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!line.error.empty()) return ReportUsageError("check", line.error, kSynopsis);
  // Exactly two, neither fewer nor more: the indexing of positional below relies on it.
  if (line.positional.size() != 2) {
    return ReportUsageError("check", "give the PAYLOAD (or PROGRAM) and the GAME-FOLDER",
                            kSynopsis);
  }
  CheckOptions options;
  options.strict = line.flags.count("--strict") != 0;
  options.verbose = line.flags.count("--verbose") != 0;
  // The payload goes first and the folder second, and the result of RunCheck becomes the exit
  // status unchanged.
  return RunCheck(line.positional[0], line.positional[1], options);
}

}  // namespace patchpack
