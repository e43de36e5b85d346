/*
 * Joins a checked payload and a stub program into one finished program. RunWrap has the payload
 * checked first, then picks the stub and passes both to the Linux or the Windows writer; the
 * report is printed once that writer has committed. Both writers copy the payload through
 * AppendPayload, which compares the SHA-1 of the copied bytes with the one from the check, so a
 * file that changes in between stops the run before Commit. Failures travel as exceptions to the
 * one catch in RunWrap, which turns them into exit status 1.
 */
#include "tools/patchpack/wrap/wrap_run.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tools/patchpack/wrap/input_file.h"
#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/payload_stream_check.h"
#include "tools/patchpack/wrap/pe_image.h"
#include "tools/patchpack/wrap/pe_resources.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/wrap/version_resource.h"
#include "tools/patchpack/writer/sha1_digest.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

// Bounds the memory a copy takes whatever the payload's size: 2.5 MiB go as blocks of 1 MiB, 1 MiB
// and 512 KiB.
constexpr std::size_t kCopyBlock = 1 << 20;

// Written without "..", as the report names the one taken.
std::vector<std::string> DefaultStubs(const std::string& target) {
  // Paths are kept as UTF-8 strings; u8path and u8string convert both ways, so a folder name
  // outside ASCII does not depend on the Windows code page.
  const std::filesystem::path folder = std::filesystem::u8path(RunningProgramFolder());
  const auto path = [&](const char* relative) {
    // Normalizing works on the text alone: folder "/b/linux" with "../win32/patcher.exe" gives
    // "/b/win32/patcher.exe".
    return (folder / std::filesystem::u8path(relative)).lexically_normal().u8string();
  };
  // The order counts, as ReadStub takes the first that exists. Any target but "linux" and "win32"
  // ends in the win64 pair, so the name must have been validated before.
  if (target == "linux") return {path("patcher"), path("linux/patcher")};
  if (target == "win32") return {path("../win32/patcher.exe"), path("win32/patcher.exe")};
  return {path("../win64/patcher.exe"), path("win64/patcher.exe")};
}

// The stub's bytes; `stub` gets the path of the default one taken.
std::vector<std::uint8_t> ReadStub(const std::string& target, std::string& stub) {
  // A stub the author named is the only one tried; the defaults do not stand in for it.
  if (!stub.empty()) return ReadBinaryFile(stub);
  const std::vector<std::string> candidates = DefaultStubs(target);
  for (const std::string& candidate : candidates) {
    if (std::filesystem::is_regular_file(std::filesystem::u8path(candidate))) {
      // Stored for the caller, whose later messages and report print options.stub.
      stub = candidate;
      return ReadBinaryFile(candidate);
    }
  }
  std::string tried;
  for (const std::string& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  throw std::runtime_error("no " + target + " stub found (looked for " + tried + "): build the " +
                           target + " preset first, or name a stub with --stub");
}

VersionFields VersionFieldsFor(const WrapOptions& options, std::int32_t patch_version) {
  VersionFields fields = DefaultVersionFields(patch_version);
  // An empty description or product keeps the default. The company goes by its flag instead, so an
  // explicitly empty one replaces the default and CompanyName is left out.
  if (!options.description.empty()) fields.description = options.description;
  if (!options.product.empty()) fields.product = options.product;
  if (options.company_given) fields.company = options.company;
  fields.copyright = options.copyright;
  // Only the last path component is kept: "build/Patch7.exe" gives "Patch7.exe".
  fields.original_filename = std::filesystem::u8path(options.out).filename().u8string();
  return fields;
}

// The payload's bytes appended to `writer` (and to `checksum`), read again
// from its file: they must still be the bytes the check hashed.
void AppendPayload(const InputFile& payload, const Sha1Bytes& checked, ProgramFileWriter& writer,
                   pe::PeChecksum* checksum) {
  Sha1Digest digest;
  std::vector<std::uint8_t> block(kCopyBlock);
  for (std::uint64_t at = 0; at < payload.size();) {
    // The minimum is taken in 64 bits, so a remainder of 4 GiB or more is not cut where size_t has
    // 32; the result is at most one block and the cast loses nothing.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), payload.size() - at));
    payload.ReadAt(at, block.data(), count);
    digest.Update(block.data(), count);
    writer.Append(block.data(), count);
    if (checksum) checksum->Add(block.data(), count);
    at += count;
  }
  // Both callers commit only after this returns, so throwing here skips their Commit.
  if (digest.Final() != checked) {
    throw std::runtime_error(payload.path() +
                             " changed while it was being wrapped; nothing written");
  }
}

// Each writer returns the size of the program it wrote.
std::uint64_t WriteLinuxProgram(const WrapOptions& options, const std::vector<std::uint8_t>& stub,
                                const InputFile& payload, const Sha1Bytes& checked) {
  if (!IsElfExecutable(stub)) throw std::runtime_error(options.stub + " is not a Linux executable");
  ProgramFileWriter writer(options.out, true);
  // A payload the stub already carries is not copied, so the new one replaces it. The file's order
  // is stub, payload, trailer, and the trailer is made from the payload's size.
  writer.Append(stub.data(), LinuxStubLength(stub));
  AppendPayload(payload, checked, writer, nullptr);
  const std::vector<std::uint8_t> trailer = LinuxTrailer(payload.size());
  writer.Append(trailer.data(), trailer.size());
  writer.Commit();
  return writer.size();
}

// A stub built for the other Windows target would still wrap, and then fail
// on the machines the author meant it for.
std::uint64_t WriteWindowsProgram(const WrapOptions& options, const std::vector<std::uint8_t>& stub,
                                  const InputFile& payload, const Sha1Bytes& checked,
                                  const VersionFields& fields, std::FILE* err) {
  const std::string built_for = PeTargetName(stub);
  if (built_for != options.target) {
    throw std::runtime_error(options.stub + " is a " + built_for + " program, not " +
                             options.target);
  }
  const pe::Image image = pe::ParseImage(stub);
  const pe::DataDirectory certificate = image.Directory(stub, pe::kCertificateDirectory);
  if (certificate.rva != 0 || certificate.size != 0) {
    std::fprintf(err,
                 "patchpack wrap: warning: %s carries a signature, which wrapping removes (it "
                 "would not match the new program); sign %s after wrapping\n",
                 options.stub.c_str(), options.out.c_str());
  }
  // Keeps the cast to 32 bits below exact: 0xFFFFFFFF bytes is the largest payload that passes.
  if (payload.size() > 0xFFFFFFFFu) {
    throw std::runtime_error(payload.path() + " is 4 GiB or more, too large for a resource");
  }
  // The layout holds the whole program except the payload, whose place is a hole at `hole_at`.
  // This lets the payload be streamed from its file instead of being held in memory.
  const WindowsProgramLayout layout = LayOutWindowsProgram(
      stub, static_cast<std::uint32_t>(payload.size()), BuildVersionResource(fields));
  const pe::SplitBytes& program = layout.program;
  pe::PeChecksum checksum(layout.checksum_offset);
  ProgramFileWriter writer(options.out, false);
  // Each piece goes to the file and to the checksum together, in file order; AppendPayload does
  // the same for the payload.
  const auto append = [&](const std::uint8_t* data, std::size_t size) {
    writer.Append(data, size);
    checksum.Add(data, size);
  };
  append(program.bytes.data(), program.hole_at);
  AppendPayload(payload, checked, writer, &checksum);
  // With 5000 layout bytes and the hole at 3000, the file gets the first 3000, the payload, then
  // these last 2000.
  append(program.bytes.data() + program.hole_at, program.bytes.size() - program.hole_at);
  const std::uint32_t sum = checksum.Final();
  // The field is little-endian: a sum of 0x00012345 is stored as 45 23 01 00. It can be filled
  // only now, since the sum covers the bytes after it too, and it must be in place before Commit.
  const std::uint8_t field[4] = {
      static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
      static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)};
  writer.Overwrite(layout.checksum_offset, field, sizeof field);
  writer.Commit();
  return writer.size();
}

// Null for Linux, where the report leaves the machine out.
const char* MachineOf(const std::string& target) {
  return target == "win32" ? "x86" : target == "win64" ? "x64" : nullptr;
}

}  // namespace

int RunWrap(const WrapOptions& given, const patcher::MessageTable& messages,
            const Win32Capacity& capacity, std::FILE* out, std::FILE* err) {
  // A copy, because ReadStub fills in the stub's path.
  WrapOptions options = given;
  try {
    const InputFile payload(options.payload);
    const PayloadFileCheck checked =
        CheckPayloadFile(payload, FileRange{0, payload.size()}, messages);
    if (checked.check.problem) {
      std::fprintf(err,
                   "patchpack wrap: %s is not a usable payload: %s\n"
                   "  (the patcher would refuse it with \"%s\")\n",
                   options.payload.c_str(), checked.check.problem->reason.c_str(),
                   checked.check.problem->player_text.c_str());
      return 1;
    }
    // A container size the check did not supply counts as 0, which never draws the warning below.
    const std::uint64_t container = checked.facts.container_size.value_or(0);
    const std::uint64_t room = Win32ContainerRoom(capacity, payload.size());
    // Beside a 100 MiB payload the room is 1884 MiB, or 1,975,517,184 bytes, and a container of
    // exactly that size passes. Beside a 1008 MiB payload the room drops to 1007 MiB.
    if (options.target == "win32" && container > room) {
      std::fprintf(err,
                   "patchpack wrap: warning: the container is %llu bytes, more than the %llu "
                   "(%llu MiB) the 32-bit patcher.exe can hold beside a payload of %llu bytes: "
                   "players would get \"%s\"; ship --target win64 for this patch%s\n",
                   static_cast<unsigned long long>(container),
                   static_cast<unsigned long long>(room),
                   static_cast<unsigned long long>(room >> 20),
                   static_cast<unsigned long long>(payload.size()),
                   patcher::Utf16ToUtf8(messages.Text(patcher::MsgUnknownError)).c_str(),
                   options.strict ? " [--strict]" : "");
      // Returns before a stub is read or a writer for the output exists.
      if (options.strict) return 1;
    }

    const std::vector<std::uint8_t> stub = ReadStub(options.target, options.stub);
    std::vector<std::pair<std::string, std::string>> strings;
    std::uint64_t program_size = 0;
    if (options.target == "linux") {
      program_size = WriteLinuxProgram(options, stub, payload, checked.facts.sha1);
    } else {
      // The same fields feed the resource and the report, so the strings printed are the ones
      // written.
      const VersionFields fields = VersionFieldsFor(options, checked.check.version);
      program_size = WriteWindowsProgram(options, stub, payload, checked.facts.sha1, fields, err);
      strings = VersionStrings(fields);
    }

    std::fprintf(out, "stub: %s (%zu bytes)\n", options.stub.c_str(), stub.size());
    const char* machine = MachineOf(options.target);
    std::fprintf(out, "program: %s (%s%s%s, %llu bytes)\n", options.out.c_str(),
                 options.target.c_str(), machine ? ", " : "", machine ? machine : "",
                 static_cast<unsigned long long>(program_size));
    std::fprintf(out, "payload: %s (%llu bytes)\nsha1: %s\ncontainer: %llu bytes\n",
                 options.payload.c_str(), static_cast<unsigned long long>(payload.size()),
                 HexOf(checked.facts.sha1).c_str(), static_cast<unsigned long long>(container));
    for (const auto& [key, value] : strings) {
      std::fprintf(out, "string %s: %s\n", key.c_str(), value.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(err, "patchpack wrap: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace patchpack
