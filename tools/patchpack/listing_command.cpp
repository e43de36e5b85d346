// `patchpack inspect PAYLOAD`: checks a payload exactly as the patcher does and
// lists the records of the container it carries.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "resources/embedded_messages.h"
#include "tools/patchpack/commands.h"
#include "ui/message_table.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

const char kHelp[] =
    "usage: patchpack inspect PAYLOAD\n"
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
    "Names are the stored Windows-1251 bytes shown as UTF-8; backslashes stay as\n"
    "stored. A container with bytes left after its removal list is malformed.\n"
    "\n"
    "On a failure the records read so far are followed by 'error: TEXT', the text\n"
    "the patcher would show: the damaged-file message, \"LZMA Decompress Error\"\n"
    "or the unknown-error message.\n"
    "\n"
    "exit status: 0 sound payload; 1 the patcher would reject it; 2 usage error\n"
    "or unreadable file.\n";

// The whole file, or false with errno telling why (a folder opens but fails
// to read, which ferror catches).
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return false;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  return std::ferror(file.get()) == 0;
}

std::string Name(const std::string& stored) { return patcher::Cp1251ToUtf8(stored); }

// Reads the container in the order the install worker and the archive
// rebuild read it, printing each record once it has been read whole.
void ListContainer(patcher::ContainerCursor& cursor) {
  std::printf("version %" PRId32 "\n", static_cast<std::int32_t>(cursor.ReadUInt32()));
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    const std::uint32_t size = cursor.ReadUInt32();
    cursor.TakeBytes(size);
    std::printf("file %s %" PRIu32 "\n", Name(path).c_str(), size);
  }
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    std::printf("archive %s\n", Name(path).c_str());
    for (std::string name; !(name = cursor.ReadString()).empty();) {
      const std::uint32_t size = cursor.ReadUInt32();
      cursor.TakeBytes(size);
      std::printf("  add %s %" PRIu32 "\n", Name(name).c_str(), size);
    }
    for (std::string name; !(name = cursor.ReadString()).empty();) {
      std::printf("  drop %s\n", Name(name).c_str());
    }
  }
  for (std::string path; !(path = cursor.ReadString()).empty();) {
    std::printf("remove %s\n", Name(path).c_str());
  }
  // The patcher's success test: the removal list must end the container.
  if (cursor.Position() != cursor.Length()) throw patcher::UnknownFailure{};
}

int Fail(const char16_t* text) {
  std::printf("error: %s\n", patcher::Utf16ToUtf8(text).c_str());
  return 1;
}

}  // namespace

int InspectCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: patchpack inspect PAYLOAD (see 'patchpack inspect --help')\n", stderr);
    return 2;
  }
  const std::string& path = args[0];
  std::vector<std::uint8_t> payload;
  errno = 0;
  if (!ReadWholeFile(path, payload)) {
    const int error = errno;
    std::fprintf(stderr, "patchpack: cannot read '%s': %s\n", path.c_str(),
                 error != 0 ? std::strerror(error) : "read failed");
    return 2;
  }

  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  try {
    patcher::ContainerCursor cursor =
        patcher::OpenPayload(payload.data(), payload.size(), messages);
    ListContainer(cursor);
  } catch (const patcher::MessageFailure& failure) {
    return Fail(failure.text);
  } catch (const patcher::UnknownFailure&) {
    return Fail(messages.Text(patcher::MsgUnknownError));
  }
  return 0;
}

}  // namespace patchpack
