// `patchpack inspect PAYLOAD|PROGRAM`: checks a payload exactly as the patcher
// does and lists the records of the container it carries. A wrapped program
// (the Linux patcher or a patcher.exe) is inspected through the payload it
// carries.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "resources/embedded_messages.h"
#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/wrap/carried_payload.h"
#include "tools/patchpack/wrap/input_file.h"
#include "tools/patchpack/wrap/payload_stream_check.h"
#include "tools/patchpack/writer/sha1_digest.h"
#include "ui/message_table.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

const char kSynopsis[] = "PAYLOAD|PROGRAM";

const char kHelp[] =
    "usage: patchpack inspect PAYLOAD|PROGRAM\n"
    "\n"
    "Checks PAYLOAD exactly as the patcher does (SHA-1 trailer, header, LZMA\n"
    "decoding, x86 filter) and lists the container it carries, one line per\n"
    "record, in container order, after its size and SHA-1:\n"
    "\n"
    "  payload: NAME (N bytes)   the payload and its size\n"
    "  sha1: HEX                 the SHA-1 of all of it\n"
    "  container: N bytes        the unpacked size, once the SHA-1 matches\n"
    "\n"
    "  version N          the patch version (signed)\n"
    "  file PATH SIZE     a file written whole, SIZE bytes\n"
    "  archive PATH       a zip archive rebuilt; its edits follow:\n"
    "    add NAME SIZE    a new entry of SIZE bytes\n"
    "    drop NAME        an old entry left out\n"
    "  remove PATH        a file deleted\n"
    "  delta PATH BASE -> RESULT bytes (delta N bytes, base sha1 HEX)\n"
    "  delta ARCHIVE entry NAME BASE -> RESULT bytes (...)\n"
    "                     a file or new entry made from the player's old bytes\n"
    "                     (BASE bytes of that SHA-1) by a delta of N bytes; in the\n"
    "                     place of its 'file' or 'add' line\n"
    "\n"
    "A wrapped program is inspected through the payload it carries: the Linux\n"
    "patcher's (behind its trailer) or a patcher.exe's \"PATCHDATA\" 101 resource.\n"
    "Lines about the program come first: 'program: PATH (TARGET, MACHINE, N\n"
    "bytes)', and for a patcher.exe 'signature: ...' (whether it carries an\n"
    "Authenticode certificate table; not verified) and its version strings,\n"
    "'string KEY: VALUE'.\n"
    "\n"
    "Names are the stored Windows-1251 bytes shown as UTF-8; backslashes stay as\n"
    "stored. A container with bytes left after its removal list is malformed.\n"
    "\n"
    "On a failure the records read so far are followed by 'error: TEXT', the text\n"
    "the patcher would show: the damaged-file message, \"LZMA Decompress Error\"\n"
    "or the unknown-error message; then 'reason: ...' says why, in English.\n"
    "\n"
    "exit status: 0 sound payload; 1 the patcher would reject it; 2 usage error\n"
    "or unreadable file.\n";

// Prints to standard output, so the error follows the records already listed there, and returns
// the exit status 1 that InspectCommand passes on. Failures with status 2 go to standard error
// instead.
int Fail(const std::string& player_text, const std::string& reason) {
  std::printf("error: %s\nreason: %s\n", player_text.c_str(), reason.c_str());
  return 1;
}

// What the program says of itself, before its payload.
void PrintProgram(const std::string& path, const InputFile& file,
                  const CarriedPayloadPlace& place) {
  // InspectCommand calls this only when the carrier is not a bare payload, and `windows` is set
  // for every Windows program, so its absence here means a Linux one.
  if (!place.windows) {
    std::printf("program: %s (linux, %llu bytes)\n", path.c_str(),
                static_cast<unsigned long long>(file.size()));
    return;
  }
  const WindowsProgramFacts& facts = *place.windows;
  std::printf("program: %s (%s, %s, %llu bytes)\n", path.c_str(), facts.target.c_str(),
              facts.target == "win32" ? "x86" : "x64",
              static_cast<unsigned long long>(file.size()));
  if (facts.has_certificate_table) {
    std::printf("signature: a certificate table of %u bytes (not verified here)\n",
                static_cast<unsigned>(facts.certificate_size));
  } else {
    std::printf("signature: none\n");
  }
  if (!facts.has_version_resource) {
    std::printf("strings: none (no version resource)\n");
  } else if (!facts.version_problem.empty()) {
    std::printf("strings: unreadable (%s)\n", facts.version_problem.c_str());
  }
  // Prints nothing in the two cases above: the list is filled only when the whole version resource
  // was read, and stays empty after a problem.
  for (const auto& [key, value] : facts.version_strings) {
    std::printf("string %s: %s\n", key.c_str(), value.c_str());
  }
}

// Describes where the payload lies for the "payload:" line. A wrapped program gets a fixed phrase,
// since its path is already on the "program:" line; a bare payload has no such line and is named
// by its path.
std::string PayloadName(const std::string& path, const CarriedPayloadPlace& place) {
  if (!place.windows && place.carrier != "payload") return "behind the GFPATCH1 trailer";
  if (place.windows) return "the \"PATCHDATA\" 101 resource";
  return path;
}

}  // namespace

// Works in stages, each of which can end the command: check the arguments, open the file, locate
// the payload in it, then decode and list it. A file that cannot be read gives 2, a program
// without a payload or a payload that fails the check gives 1, a sound one 0.
int InspectCommand(const std::vector<std::string>& args) {
  // Looks through all arguments before any other check, so a help request wins even when the rest
  // of the line is wrong.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  if (args.empty()) return ReportUsageError("inspect", "give the PAYLOAD to check", kSynopsis);
  // A lone "-" has size 1 and passes as a file name, while "-x" is refused. Only the first
  // argument is tested: in "inspect a -x" the extra one is caught by the count below.
  if (args[0].size() > 1 && args[0][0] == '-') {
    return ReportUsageError("inspect", "unknown option " + args[0], kSynopsis);
  }
  if (args.size() != 1) return ReportUsageError("inspect", "give one PAYLOAD", kSynopsis);
  const std::string& path = args[0];
  // Held by pointer so that it can be built inside the try block and still be used after it.
  std::unique_ptr<InputFile> file;
  try {
    file = std::make_unique<InputFile>(path);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "patchpack inspect: %s\n", error.what());
    return 2;
  }

  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  CarriedPayloadPlace place;
  try {
    // Nothing has been printed to standard output yet, so a Windows program with malformed headers
    // yields only the message on standard error.
    place = LocateCarriedPayload(*file);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "patchpack inspect: cannot read the program '%s': %s\n", path.c_str(),
                 error.what());
    return 2;
  }
  // Comes before the test for a missing payload, so a program that carries none is still
  // described.
  if (place.carrier != "payload") PrintProgram(path, *file, place);
  if (!place.missing.empty()) {
    return Fail(patcher::Utf16ToUtf8(messages.Text(patcher::MsgUnknownError)), place.missing);
  }
  PayloadFileCheck checked;
  try {
    // The first callback prints the payload's facts, the second one line for each record. Both
    // print as they are called, which is why the records read before a failure stay in the output.
    checked = CheckPayloadFile(
        *file, place.range, messages,
        [&](const PayloadFacts& facts) {
          std::printf("payload: %s (%llu bytes)\nsha1: %s\n", PayloadName(path, place).c_str(),
                      static_cast<unsigned long long>(facts.size), HexOf(facts.sha1).c_str());
          // The size is optional and the line is left out when it is not set.
          if (facts.container_size) std::printf("container: %u bytes\n", *facts.container_size);
        },
        [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  } catch (const std::runtime_error& error) {
    // Standard output may be buffered; flushing it keeps the listed records ahead of the message
    // when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "patchpack inspect: %s\n", error.what());
    return 2;
  }
  // A rejected payload is a result and not an exception: it is reported on standard output with
  // status 1, unlike the read errors caught above.
  if (checked.check.problem)
    return Fail(checked.check.problem->player_text, checked.check.problem->reason);
  return 0;
}

}  // namespace patchpack
