// `patchpack inspect PAYLOAD|PROGRAM`: checks a payload exactly as the patcher
// does and lists the records of the container it carries. A wrapped program
// (the Linux patcher or a patcher.exe) is inspected through the payload it
// carries.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "resources/embedded_messages.h"
#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/host/host_file.h"
#include "tools/patchpack/wrap/carried_payload.h"
#include "tools/patchpack/wrap/payload_check.h"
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
    "record, in container order:\n"
    "\n"
    "  version N          the patch version (signed)\n"
    "  file PATH SIZE     a file written whole, SIZE bytes\n"
    "  archive PATH       a zip archive rebuilt; its edits follow:\n"
    "    add NAME SIZE    a new entry of SIZE bytes\n"
    "    drop NAME        an old entry left out\n"
    "  remove PATH        a file deleted\n"
    "\n"
    "A wrapped program is inspected through the payload it carries: the Linux\n"
    "patcher's (behind its trailer) or a patcher.exe's \"PATCHDATA\" 101 resource.\n"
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

// The whole file, or false with errno telling why (a folder opens but fails
// to read, which ferror catches).
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      OpenHostFile(std::filesystem::u8path(path), "rb"), &std::fclose);
  if (!file) return false;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  return std::ferror(file.get()) == 0;
}

int Fail(const std::string& player_text, const std::string& reason) {
  std::printf("error: %s\nreason: %s\n", player_text.c_str(), reason.c_str());
  return 1;
}

}  // namespace

int InspectCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  if (args.empty()) return ReportUsageError("inspect", "give the PAYLOAD to check", kSynopsis);
  if (args[0].size() > 1 && args[0][0] == '-') {
    return ReportUsageError("inspect", "unknown option " + args[0], kSynopsis);
  }
  if (args.size() != 1) return ReportUsageError("inspect", "give one PAYLOAD", kSynopsis);
  const std::string& path = args[0];
  std::vector<std::uint8_t> file;
  errno = 0;
  if (!ReadWholeFile(path, file)) {
    const int error = errno;
    std::fprintf(stderr, "patchpack inspect: cannot read '%s': %s\n", path.c_str(),
                 error != 0 ? std::strerror(error) : "read failed");
    return 2;
  }

  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  CarriedPayload carried;
  try {
    carried = FindCarriedPayload(std::move(file));
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "patchpack inspect: cannot read the program '%s': %s\n", path.c_str(),
                 error.what());
    return 2;
  }
  if (!carried.missing.empty()) {
    return Fail(patcher::Utf16ToUtf8(messages.Text(patcher::MsgUnknownError)), carried.missing);
  }
  const PayloadCheck check = CheckPayload(carried.payload, messages, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
  });
  if (check.problem) return Fail(check.problem->player_text, check.problem->reason);
  return 0;
}

}  // namespace patchpack
