// `wrap` at the function level (RunWrap): the program it streams together is
// byte for byte the one the in-memory path builds (AttachLinuxPayload, or
// ReplacePayloadResource then ReplaceResource for the version resource), and
// the warning for a container the 32-bit program cannot hold, with
// --strict making it an error, at capacities small enough for small
// payloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resources/embedded_messages.h"
#include "tests/patchpack/pe/pe_test_support.h"
#include "tests/payload/envelope_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/pe_resources.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/wrap/version_resource.h"
#include "tools/patchpack/wrap/wrap_run.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using pe::Bytes;
using pe::testing::BuildSyntheticExe;
using pe::testing::Filled;
using pe::testing::ReadFileBytes;
using pe::testing::SampleTree;
using pe::testing::SyntheticOptions;

// Calls RunWrap in the test process and compares the program it writes with one built in memory
// from the same stub and payload. Options puts both inputs on disk and names the output, Wrap runs
// the command with temporary files as its two streams, and Read fetches the result. For Windows
// targets Reference builds the expected bytes; for Linux AttachLinuxPayload does. Since stub_,
// payload_ and out_ are reused by every call within a test, a program needed later has to be read
// before the next run. The last two tests check the size warning and the printed report.
struct WrapResult {
  int status = -1;
  std::string out, err;
};

std::string Contents(std::FILE* file) {
  std::string text;
  // Writing left the position at the end, so reading has to start over.
  std::rewind(file);
  // fgetc returns an int so that the byte 0xFF differs from EOF; a char here could end the text
  // early.
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

class WrapRun : public ::testing::Test {
 protected:
  // The default capacity is the real one. Tests of the warning pass a smaller one, so that a
  // payload of ordinary test size is already too large.
  WrapResult Wrap(WrapOptions options, const Win32Capacity& capacity = kWin32Capacity) {
    // A file from tmpfile disappears when closed, and the deleter closes it on every way out. Two
    // files keep the report and the warnings apart.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
    WrapResult run;
    run.status =
        RunWrap(options, patcher::envelope_test::RealMessages(), capacity, out.get(), err.get());
    run.out = Contents(out.get());
    run.err = Contents(err.get());
    return run;
  }

  WrapOptions Options(const std::string& target, const Bytes& stub, const Bytes& payload) {
    // Replaces the stub and the payload of an earlier call, so only the latest pair can be
    // wrapped.
    WriteProgramFile(stub_, stub, false);
    WriteProgramFile(payload_, payload, false);
    WrapOptions options;
    options.payload = payload_;
    options.target = target;
    options.stub = stub_;
    options.out = out_;
    return options;
  }

  Bytes Read(const std::string& path) {
    Bytes bytes;
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failure the bytes
    // returned are probably no match, and the failure is already recorded.
    EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
    return bytes;
  }

  // What the in-memory path makes of `stub` and `payload` for Windows.
  Bytes Reference(const Bytes& stub, const Bytes& payload, std::int32_t version) {
    VersionFields fields = DefaultVersionFields(version);
    // The file name goes into the version resource, so the reference has to take it from the same
    // output path: "patcher.exe".
    fields.original_filename = fs::path(out_).filename().string();
    // The payload resource goes in first and the version resource into the result. The same order
    // is needed to get the same bytes.
    return ReplaceResource(ReplacePayloadResource(stub, payload),
                           pe::ResourceName::Id(kVersionResourceType),
                           pe::ResourceName::Id(kVersionResourceName), kVersionResourceLanguage,
                           BuildVersionResource(fields));
  }

  patcher::testing::TempFolder temp_;
  const std::string stub_ = temp_.path() + "/stub";
  const std::string payload_ = temp_.path() + "/patch.payload";
  const std::string out_ = temp_.path() + "/patcher.exe";
};

// Payloads of odd and even sizes, one larger than the copy's blocks; made
// once.
const std::vector<Bytes>& SamplePayloads() {
  // A static local, so the encoding of the 2.5 MB payload is paid for once in the whole run.
  static const std::vector<Bytes> payloads = [] {
    PatchContents small;
    small.version = 12;
    small.files = {{"a.txt", "abc"}};
    PatchContents large;
    large.version = 13;
    const Bytes filler = Filled(2500000, 9);  // incompressible: a payload of 2.5 MB
    large.files = {{"big.bin", std::string(filler.begin(), filler.end())}};
    std::vector<Bytes> payloads = {
        WriteEnvelope(BuildContainer(small)),
        WriteEnvelope(BuildContainer(large), patcher::envelope_test::Quick())};
    PatchContents other = small;
    // One byte more than "abc", meant to shift the size of the payload to the other parity. How
    // the encoder turns that out is not certain beforehand, so the sizes are compared below.
    other.files[0].bytes = "abcd";
    payloads.push_back(WriteEnvelope(BuildContainer(other)));
    return payloads;
  }();
  EXPECT_NE(payloads[0].size() % 2, payloads[2].size() % 2) << "want one odd, one even size";
  return payloads;
}

std::uint32_t ContainerSize(const Bytes& payload) {
  // The four low bytes of the size field in the header, lowest first. The payload must have at
  // least 10 bytes.
  return payload[6] | payload[7] << 8 | payload[8] << 16 |
         static_cast<std::uint32_t>(payload[9]) << 24;
}

TEST_F(WrapRun, StreamedWindowsProgramIsTheInMemoryOne) {
  struct Stub {
    const char* what;
    const char* target;
    SyntheticOptions options;
  };
  // Each variant changes one thing from the plain PE32 stub: the 64-bit format, a certificate or
  // symbols behind the sections, or missing relocations.
  SyntheticOptions plus, certificate, symbols, bare;
  plus.pe32_plus = true;
  certificate.overlay = Filled(1000, 3);
  certificate.overlay_is_certificate = true;
  symbols.overlay = Filled(333, 4);
  symbols.overlay_is_symbols = true;
  bare.with_relocations = false;
  const std::vector<Stub> stubs = {{"pe32", "win32", {}},
                                   {"pe32+", "win64", plus},
                                   {"signed", "win32", certificate},
                                   {"symbols after the sections", "win32", symbols},
                                   {"no relocations", "win32", bare}};
  for (const Stub& stub : stubs) {
    for (const Bytes& payload : SamplePayloads()) {
      SCOPED_TRACE(std::string(stub.what) + ", payload of " + std::to_string(payload.size()));
      const Bytes exe = BuildSyntheticExe(SampleTree(), stub.options);
      const WrapResult run = Wrap(Options(stub.target, exe, payload));
      ASSERT_EQ(run.status, 0) << run.err;
      // Only the payload with the 2,500,000 filler bytes is larger than 1,000,000, and it was made
      // with version 13; the small ones carry 12.
      const std::int32_t version = payload.size() > 1000000 ? 13 : 12;
      EXPECT_TRUE(Read(out_) == Reference(exe, payload, version));
      // Wrapped again, the program's old payload is replaced.
      const Bytes first = Read(out_);
      // The first output becomes the stub, and the reference starts from it too. Both ways thus
      // replace a payload and a version resource that are already there.
      const WrapResult again = Wrap(Options(stub.target, first, SamplePayloads()[0]));
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_TRUE(Read(out_) == Reference(first, SamplePayloads()[0], 12));
    }
  }
}

TEST_F(WrapRun, StreamedWindowsProgramIsTheInMemoryOneForTheBuiltStubs) {
  for (const char* target : pe::testing::kWindowsPresets) {
    Bytes stub;
    // A preset whose patcher.exe cannot be read is passed over, so the number of comparisons
    // depends on what was built.
    if (!pe::testing::ReadBuiltPatcher(target, &stub)) continue;
    for (const Bytes& payload : SamplePayloads()) {
      SCOPED_TRACE(std::string(target) + ", payload of " + std::to_string(payload.size()));
      ASSERT_EQ(Wrap(Options(target, stub, payload)).status, 0);
      EXPECT_TRUE(Read(out_) == Reference(stub, payload, payload.size() > 1000000 ? 13 : 12));
    }
  }
}

TEST_F(WrapRun, StreamedLinuxProgramIsTheInMemoryOne) {
  Bytes stub = {0x7F, 'E', 'L', 'F'};
  // Keeps the four ELF bytes and fills up to an odd length, so the payload starts at an odd
  // offset.
  stub.resize(5001, 0x90);
  for (const Bytes& payload : SamplePayloads()) {
    SCOPED_TRACE("payload of " + std::to_string(payload.size()));
    ASSERT_EQ(Wrap(Options("linux", stub, payload)).status, 0);
    EXPECT_TRUE(Read(out_) == AttachLinuxPayload(stub, payload));
    // A stub that carries a payload loses it.
    const Bytes first = Read(out_);
    ASSERT_EQ(Wrap(Options("linux", first, SamplePayloads()[2])).status, 0);
    // The expected program is made from the bare stub and not from `first`, so nothing of the
    // earlier payload may remain.
    EXPECT_TRUE(Read(out_) == AttachLinuxPayload(stub, SamplePayloads()[2]));
  }
}

TEST_F(WrapRun, ContainerTooLargeForTheThirtyTwoBitProgram) {
  const Bytes payload = SamplePayloads()[0];
  const std::uint64_t container = ContainerSize(payload);
  const std::string size = std::to_string(payload.size());
  struct Case {
    const char* what;
    const char* target;
    Win32Capacity capacity;
    bool strict;
    std::uint64_t room;  // 0: no warning
  };
  // The first capacity number bounds the container while the payload is no larger than the second;
  // beyond that the third applies. For a container of 1000 and a payload of 200, {999, 200, 1}
  // gives room for 999 and warns, and {1 << 30, 199, 999} does too, because 200 is over 199. The
  // number that should not apply is set so that picking it would change the result.
  const std::vector<Case> cases = {
      {"room for it", "win32", {container, payload.size(), 1}, false, 0},
      {"one byte too large", "win32", {container - 1, payload.size(), 1}, false, container - 1},
      {"--strict", "win32", {container - 1, payload.size(), 1}, true, container - 1},
      {"a larger payload leaves less room",
       "win32",
       {1 << 30, payload.size() - 1, container - 1},
       false,
       container - 1},
      {"a larger payload, room enough", "win32", {1 << 30, payload.size() - 1, container}, true, 0},
      {"the x64 program is not bounded", "win64", {1, 1, 1}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The output of an earlier case would otherwise make a refused run look as if it had written a
    // file.
    fs::remove(out_);
    SyntheticOptions options;
    options.pe32_plus = std::string(c.target) == "win64";
    WrapOptions wrap = Options(c.target, BuildSyntheticExe(SampleTree(), options), payload);
    wrap.strict = c.strict;
    const WrapResult run = Wrap(wrap, c.capacity);
    if (c.room == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::exists(out_));
      continue;
    }
    // The shift by 20 rounds down to whole MiB, so the small containers used here are reported
    // with 0 MiB.
    const std::string warning =
        "patchpack wrap: warning: the container is " + std::to_string(container) +
        " bytes, more than the " + std::to_string(c.room) + " (" + std::to_string(c.room >> 20) +
        " MiB) the 32-bit patcher.exe can hold beside a payload of " + size +
        " bytes: players would get \"Неизвестная ошибка\"; ship --target win64 for this patch" +
        (c.strict ? " [--strict]" : "") + "\n";
    EXPECT_EQ(run.err, warning);
    EXPECT_EQ(run.status, c.strict ? 1 : 0);
    // The warning is the same both ways. Without strict the program is still written and reported;
    // with it the status is 1, there is no file, and the report stays empty.
    EXPECT_EQ(fs::exists(out_), !c.strict);
    EXPECT_EQ(run.out.empty(), c.strict) << run.out;
  }
  // Nothing of a refused run is left behind.
  for (const fs::directory_entry& entry : fs::directory_iterator(temp_.path())) {
    // Runs after all the cases, so it covers the accepted runs as well.
    EXPECT_EQ(entry.path().string().find(".wrap-tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(WrapRun, ReportNamesWhatItUsedAndMade) {
  const Bytes payload = SamplePayloads()[0];
  WrapOptions options = Options("win32", BuildSyntheticExe(SampleTree()), payload);
  // The sign takes two bytes in UTF-8, so the report also shows that text beyond ASCII comes
  // through unchanged.
  options.copyright = "© 2026";
  const WrapResult run = Wrap(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole text is compared, so order and line ends count. The 12 in the strings is the version
  // of the payload, and OriginalFilename comes from the output path.
  EXPECT_EQ(run.out, "stub: " + stub_ + " (" + std::to_string(fs::file_size(stub_)) +
                         " bytes)\n"
                         "program: " +
                         out_ + " (win32, x86, " + std::to_string(fs::file_size(out_)) +
                         " bytes)\n"
                         "payload: " +
                         payload_ + " (" + std::to_string(payload.size()) +
                         " bytes)\n"
                         "sha1: " +
                         Sha1Hex(payload.data(), payload.size()) +
                         "\n"
                         "container: " +
                         std::to_string(ContainerSize(payload)) +
                         " bytes\n"
                         "string CompanyName: Morrowvane\n"
                         "string FileDescription: Glimmerfen patch 12 installer\n"
                         "string FileVersion: 12\n"
                         "string InternalName: patcher.exe\n"
                         "string LegalCopyright: © 2026\n"
                         "string OriginalFilename: patcher.exe\n"
                         "string ProductName: Glimmerfen patch 12\n"
                         "string ProductVersion: 12\n");
}

}  // namespace
}  // namespace patchpack
