// The built `patchpack wrap --target win32|win64` on the built patcher.exe
// stubs: the version resource it writes, and signing. A program signed with
// osslsigncode after wrapping verifies and still carries its payload; a
// signed stub is wrapped into a valid, unsigned program with a warning.
// Needs build/win32 and build/win64 (skips otherwise); the signing tests need
// openssl and osslsigncode (scripts/setup-deps.sh installs them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/patcher_fixture.h"
#include "tests/console/program_run.h"
#include "tests/patchpack/pe/pe_test_support.h"
#include "tests/patchpack/pe/version_info_reader.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/writer/sha1_digest.h"

namespace patchpack::pe::testing {
namespace {

namespace fs = std::filesystem;
using patcher::testing::ProgramResult;
using patcher::testing::ProgramRun;
using patcher::testing::TempFolder;

// Runs one program to its end and hands back exit status and output. HOME points into the test's
// own folder, so a tool that keeps files there stays within it.
ProgramResult RunTool(const std::string& program, const std::vector<std::string>& args,
                      const std::string& folder) {
  ProgramRun run;
  run.program = program;
  run.args = args;
  run.folder = folder;
  run.env = {"PATH=/usr/bin:/bin", "HOME=" + folder};
  run.capture_errors = true;
  return patcher::testing::RunToEnd(run);
}

// Goes through the whole list instead of stopping at the first match, so that two resources with
// the same type and name, which can then differ only in language, fail the test. The result points
// into `resources`, so that vector must outlive it; null means no match.
const PeResource* Find(const std::vector<PeResource>& resources, const ResourceName& type,
                       const ResourceName& name) {
  const PeResource* found = nullptr;
  for (const PeResource& resource : resources) {
    if (resource.type == type && resource.name == name) {
      EXPECT_EQ(found, nullptr) << "more than one language";
      found = &resource;
    }
  }
  return found;
}

// Type 16 is the Windows version resource, and 0x0409 is US English. A missing resource throws,
// because the ASSERT macros need a function returning void; gtest reports the exception as a
// failure of the calling test.
VersionInfo VersionOf(const Bytes& exe) {
  const std::vector<PeResource> resources = ListResources(exe);
  const PeResource* version = Find(resources, ResourceName::Id(16), ResourceName::Id(1));
  if (version == nullptr) throw std::runtime_error("no version resource");
  EXPECT_EQ(version->language, 0x0409);
  return ReadVersionInfo(version->bytes);
}

// Copies the bytes out, since the found resource lies in a vector that dies with this call. A
// program without the resource gives empty bytes, so a comparison with the expected payload fails
// without touching a null pointer.
Bytes PayloadOf(const Bytes& exe) {
  const std::vector<PeResource> resources = ListResources(exe);
  const PeResource* payload =
      Find(resources, ResourceName::Text(u"PATCHDATA"), ResourceName::Id(101));
  return payload ? payload->bytes : Bytes();
}

// The parameter is both the folder name under the build tree and the value given to --target, so
// the two must stay the same word.
class WrapWindows : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Bytes stub;
    // Only the check that the stub can be read matters here: its bytes are dropped, and the tool
    // gets the path set on the next line.
    PATCHER_READ_BUILT_OR_SKIP(GetParam(), stub);
    stub_ = BuildTree(GetParam()) + "/patcher.exe";
    patchpack::PatchContents contents = patcher::testing::SmallPatch();
    // Set before MakePayload, so the number is part of the payload. The tests count on 37 turning
    // up in the version strings without passing it as an option.
    contents.version = 37;
    payload_bytes_ = patcher::testing::MakePayload(contents);
    WriteProgramFile(payload_, payload_bytes_, false);
  }

  // The payload is named by path and read when the tool runs, so a test that rewrites payload_
  // between two calls wraps the new one. Options in `extra` follow the fixed arguments.
  ProgramResult Wrap(const std::string& stub, const std::string& out,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"wrap",   payload_, "--target", GetParam(),
                                     "--stub", stub,     "-o",       out};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(PATCHPACK_PATH, args, temp_.path());
  }

  // A failed read is recorded but does not stop the test, as EXPECT may be used in a function that
  // returns a value; the caller then goes on with whatever was read.
  Bytes Read(const std::string& path) {
    Bytes bytes;
    EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
    return bytes;
  }

  // Must stay declared before payload_, whose initializer calls temp_.path(): members are
  // initialized in the order of declaration.
  TempFolder temp_;
  std::string stub_;
  const std::string payload_ = temp_.path() + "/patch.payload";
  Bytes payload_bytes_;
};

// The lambda names each instance after its target instead of its index, so a failure reads
// .../win32 rather than .../0.
INSTANTIATE_TEST_SUITE_P(Targets, WrapWindows, ::testing::Values("win32", "win64"),
                         [](const auto& info) { return std::string(info.param); });

// Checks the same strings three ways: in what wrap prints, in what inspect reads back, and in the
// resource parsed from the program. The Cyrillic file name and the non-ASCII signs must come
// through all three unchanged.
TEST_P(WrapWindows, VersionResourceFromTheOptions) {
  const std::string out = temp_.path() + "/Патч 37.exe";
  const ProgramResult wrap =
      Wrap(stub_, out,
           {"--description", "Установщик патча 37", "--product", "Болотный огонь", "--company",
            "ООО «Морровейн»", "--copyright", "© 2026 Морровейн"});
  ASSERT_EQ(wrap.exit_status, 0) << wrap.output;
  const std::string machine = std::string(GetParam()) == "win32" ? "x86" : "x64";
  // Bytes 6 to 9 of the payload hold the container's size, low byte first: 10 27 00 00 gives
  // 0x2710, or 10000. The top byte is cast before its shift because 0x80 or more would otherwise
  // run into the sign bit of an int.
  const std::uint32_t container = payload_bytes_[6] | payload_bytes_[7] << 8 |
                                  payload_bytes_[8] << 16 |
                                  static_cast<std::uint32_t>(payload_bytes_[9]) << 24;
  EXPECT_EQ(
      wrap.Lines(),
      (std::vector<std::string>{
          "stub: " + stub_ + " (" + std::to_string(fs::file_size(stub_)) + " bytes)",
          "program: " + out + " (" + GetParam() + ", " + machine + ", " +
              std::to_string(fs::file_size(out)) + " bytes)",
          "payload: " + payload_ + " (" + std::to_string(payload_bytes_.size()) + " bytes)",
          "sha1: " + HexOf(Sha1Of(payload_bytes_.data(), payload_bytes_.size())),
          "container: " + std::to_string(container) + " bytes",
          "string CompanyName: ООО «Морровейн»", "string FileDescription: Установщик патча 37",
          "string FileVersion: 37", "string InternalName: Патч 37.exe",
          "string LegalCopyright: © 2026 Морровейн", "string OriginalFilename: Патч 37.exe",
          "string ProductName: Болотный огонь", "string ProductVersion: 37"}));
  // inspect reads the same strings back from the program, after its target
  // and signature.
  const ProgramResult inspect = RunTool(PATCHPACK_PATH, {"inspect", out}, temp_.path());
  // Stops here on failure, as the report's lines are picked by index below.
  ASSERT_EQ(inspect.exit_status, 0) << inspect.output;
  const std::vector<std::string> report = inspect.Lines();
  const std::vector<std::string> written = wrap.Lines();
  // Two leading lines and eight strings make ten; with fewer, the range up to begin() + 10 would
  // run past the end.
  ASSERT_GE(report.size(), 10u) << inspect.output;
  EXPECT_EQ(report[0], written[1]);
  EXPECT_EQ(report[1], "signature: none");
  // Wrap prints five lines before its strings and inspect prints two, hence the different offsets
  // into the two reports.
  EXPECT_EQ(std::vector<std::string>(report.begin() + 2, report.begin() + 10),
            std::vector<std::string>(written.begin() + 5, written.end()));
  const Bytes exe = Read(out);
  ExpectConsistentLayout(exe);
  EXPECT_EQ(PayloadOf(exe), payload_bytes_);
  const VersionInfo info = VersionOf(exe);
  // The major number sits in the high 16 bits and the minor in the low ones, so version 37.0 is 37
  // << 16, or 0x00250000.
  EXPECT_EQ(info.file_ms, 37u << 16);
  EXPECT_EQ(info.product_ms, 37u << 16);
  // Comparing the whole map also catches a string too many, which lookups by key would miss.
  EXPECT_EQ(info.strings,
            (std::map<std::string, std::string>{{"CompanyName", "ООО «Морровейн»"},
                                                {"FileDescription", "Установщик патча 37"},
                                                {"FileVersion", "37"},
                                                {"InternalName", "Патч 37.exe"},
                                                {"LegalCopyright", "© 2026 Морровейн"},
                                                {"OriginalFilename", "Патч 37.exe"},
                                                {"ProductName", "Болотный огонь"},
                                                {"ProductVersion", "37"}}));
}

TEST_P(WrapWindows, DefaultsNameThePatchVersion) {
  const std::string out = temp_.path() + "/patcher.exe";
  ASSERT_EQ(Wrap(stub_, out).exit_status, 0);
  const VersionInfo info = VersionOf(Read(out));
  EXPECT_EQ(info.strings.at("FileDescription"), "Glimmerfen patch 37 installer");
  EXPECT_EQ(info.strings.at("ProductName"), "Glimmerfen patch 37");
  EXPECT_EQ(info.strings.at("CompanyName"), "Morrowvane");
  EXPECT_EQ(info.strings.count("LegalCopyright"), 0u);
  EXPECT_EQ(info.strings.at("FileVersion"), "37");
}

TEST_P(WrapWindows, RewrappingKeepsOneVersionResource) {
  const std::string first = temp_.path() + "/first.exe";
  const std::string second = temp_.path() + "/second.exe";
  // The product name is given only in this first wrap. If its version resource survived the
  // second, "First" would show up where the default name is expected.
  ASSERT_EQ(Wrap(stub_, first, {"--product", "First"}).exit_status, 0);
  patchpack::PatchContents other = patcher::testing::SmallPatch();
  other.version = 38;
  // Both the file and payload_bytes_ change to version 38, so the comparison below would fail if
  // the first program's payload were still in place.
  payload_bytes_ = patcher::testing::MakePayload(other);
  WriteProgramFile(payload_, payload_bytes_, false);
  ASSERT_EQ(Wrap(first, second).exit_status, 0);
  const Bytes exe = Read(second);
  ExpectConsistentLayout(exe);
  EXPECT_EQ(PayloadOf(exe), payload_bytes_);
  const VersionInfo info = VersionOf(exe);  // fails on a second language
  EXPECT_EQ(info.strings.at("ProductName"), "Glimmerfen patch 38");
  EXPECT_EQ(info.file_ms, 38u << 16);
  // An equal count shows that wrapping again replaces the payload and version resources instead of
  // adding to them.
  EXPECT_EQ(ListResources(exe).size(), ListResources(Read(first)).size());
}

// Signing runs the real tools on a throw-away certificate made for the test.
class SignWrapped : public WrapWindows {
 protected:
  void SetUp() override {
    WrapWindows::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the code would
    // go on to make a certificate for a test that has no stub.
    if (IsSkipped()) return;
    for (const char* tool : {"/usr/bin/openssl", "/usr/bin/osslsigncode"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing: run scripts/setup-deps.sh";
    }
    // The certificate is self-signed, so it can serve as its own root in Verify. -nodes leaves the
    // key without a passphrase, which keeps signing from asking for one.
    const ProgramResult made = RunTool(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out", cert_, "-days",
         "2", "-subj", "/CN=Throw-away patch author", "-addext", "extendedKeyUsage=codeSigning"},
        temp_.path());
    ASSERT_EQ(made.exit_status, 0) << made.output;
  }

  // Writes the signed program to a separate file, so a test can still use the unsigned input
  // afterwards.
  ProgramResult Sign(const std::string& in, const std::string& out) {
    return RunTool("/usr/bin/osslsigncode",
                   {"sign", "-certs", cert_, "-key", key_, "-n", "Glimmerfen patch 37", "-in", in,
                    "-out", out},
                   temp_.path());
  }

  // Passes the signing certificate as the CA file too, since no system root knows it.
  ProgramResult Verify(const std::string& exe) {
    return RunTool("/usr/bin/osslsigncode", {"verify", "-CAfile", cert_, "-in", exe}, temp_.path());
  }

  const std::string key_ = temp_.path() + "/key.pem";
  const std::string cert_ = temp_.path() + "/cert.pem";
};

// A derived fixture is a test suite of its own to gtest: it takes over neither the parameters nor
// the tests of WrapWindows.
INSTANTIATE_TEST_SUITE_P(Targets, SignWrapped, ::testing::Values("win32", "win64"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SignWrapped, SignedProgramVerifiesAndKeepsItsPayload) {
  const std::string wrapped = temp_.path() + "/wrapped.exe";
  const std::string signed_exe = temp_.path() + "/signed.exe";
  ASSERT_EQ(Wrap(stub_, wrapped).exit_status, 0);
  const ProgramResult sign = Sign(wrapped, signed_exe);
  ASSERT_EQ(sign.exit_status, 0) << sign.output;
  const ProgramResult verify = Verify(signed_exe);
  EXPECT_EQ(verify.exit_status, 0) << verify.output;
  EXPECT_NE(verify.output.find("Signature verification: ok"), std::string::npos) << verify.output;

  const Bytes exe = Read(signed_exe);
  const Image image = ParseImage(exe);
  // A signature adds a certificate table, which this directory entry describes; a size of zero
  // would mean no table.
  EXPECT_NE(image.Directory(exe, kCertificateDirectory).size, 0u);
  EXPECT_EQ(PayloadOf(exe), payload_bytes_);
  // inspect tells a signed program from an unsigned one by its certificate
  // table, and still reads the payload and the version strings.
  const ProgramResult inspect = RunTool(PATCHPACK_PATH, {"inspect", signed_exe}, temp_.path());
  EXPECT_EQ(inspect.exit_status, 0) << inspect.output;
  const std::vector<std::string> lines = inspect.Lines();
  ASSERT_GE(lines.size(), 3u) << inspect.output;
  EXPECT_EQ(lines[1], "signature: a certificate table of " +
                          std::to_string(image.Directory(exe, kCertificateDirectory).size) +
                          " bytes (not verified here)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "string ProductName: Glimmerfen patch 37"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "version 37"), lines.end()) << inspect.output;
  const ProgramResult unsigned_inspect =
      RunTool(PATCHPACK_PATH, {"inspect", wrapped}, temp_.path());
  // The program from before signing is the counterpart: same payload and strings, but no
  // certificate table.
  ASSERT_GE(unsigned_inspect.Lines().size(), 2u) << unsigned_inspect.output;
  EXPECT_EQ(unsigned_inspect.Lines()[1], "signature: none");
}

// Wraps, signs, then uses the signed program as the stub of a second wrap. Changing the file would
// break the signature, so the result must carry none at all rather than a stale one.
TEST_P(SignWrapped, SignedStubIsWrappedIntoAValidUnsignedProgramWithAWarning) {
  const std::string wrapped = temp_.path() + "/wrapped.exe";
  const std::string signed_exe = temp_.path() + "/signed.exe";
  const std::string rewrapped = temp_.path() + "/rewrapped.exe";
  ASSERT_EQ(Wrap(stub_, wrapped).exit_status, 0);
  ASSERT_EQ(Sign(wrapped, signed_exe).exit_status, 0);

  const ProgramResult wrap = Wrap(signed_exe, rewrapped);
  ASSERT_EQ(wrap.exit_status, 0) << wrap.output;
  // The warning comes with exit status 0: a signed stub is reported, not refused.
  EXPECT_NE(wrap.output.find("patchpack wrap: warning: " + signed_exe + " carries a signature"),
            std::string::npos)
      << wrap.output;
  const Bytes exe = Read(rewrapped);
  ExpectConsistentLayout(exe);
  const Image image = ParseImage(exe);
  // Both fields must be cleared. For this directory the address is an offset in the file, so an
  // old value would point at bytes that are no longer a certificate.
  EXPECT_EQ(image.Directory(exe, kCertificateDirectory).rva, 0u);
  EXPECT_EQ(image.Directory(exe, kCertificateDirectory).size, 0u);
  // Nothing of the certificate is left behind the sections.
  EXPECT_LE(exe.size(), Read(wrapped).size() + 8);
  EXPECT_EQ(PayloadOf(exe), payload_bytes_);
  // Verifying must fail here, as there is no signature left to check.
  EXPECT_NE(Verify(rewrapped).exit_status, 0);
  // Wrapping an unsigned stub gives no warning.
  const ProgramResult quiet = Wrap(wrapped, rewrapped);
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.output.find("warning"), std::string::npos) << quiet.output;

  // And it can be signed again.
  const std::string resigned = temp_.path() + "/resigned.exe";
  ASSERT_EQ(Sign(rewrapped, resigned).exit_status, 0);
  EXPECT_EQ(Verify(resigned).exit_status, 0);
}

}  // namespace
}  // namespace patchpack::pe::testing
