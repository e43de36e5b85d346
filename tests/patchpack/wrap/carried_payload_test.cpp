// Where `inspect` finds the payload in a file it leaves on disk
// (LocateCarriedPayload) against the reading of the whole file
// (FindCarriedPayload), on bare payloads, Linux programs and synthetic
// Windows programs, malformed and cut ones included; and what it tells of a
// Windows program: its target, whether it carries a certificate table, its
// version strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/patchpack/pe/pe_test_support.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/wrap/carried_payload.h"
#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/wrap/version_resource.h"

namespace patchpack {
namespace {

using pe::Bytes;
using pe::ResourceName;
using pe::testing::BuildSyntheticExe;
using pe::testing::Filled;
using pe::testing::SampleTree;
using pe::testing::SyntheticOptions;

// The whole-file reading serves as the reference for the reading from disk. Tests hand over bytes
// and a label, and get back the located place for further checks.
class CarriedPayloadInFile : public ::testing::Test {
 protected:
  // Both readings of `file`: the same carrier, the same payload bytes (or
  // the same reason there are none), or the same error.
  CarriedPayloadPlace ExpectSameReading(const Bytes& file, const std::string& what) {
    // Many inputs pass through this one function, so the label is what tells which of them failed.
    SCOPED_TRACE(what);
    WriteProgramFile(path_, file, false);
    std::string reference_error, located_error;
    CarriedPayload reference;
    CarriedPayloadPlace located;
    // Each reading has its own try block, so an error in the first does not keep the second from
    // running. An empty message stands for success, and the messages must match word for word.
    try {
      reference = FindCarriedPayload(file);
    } catch (const std::runtime_error& error) {
      reference_error = error.what();
    }
    try {
      located = LocateCarriedPayload(InputFile(path_));
    } catch (const std::runtime_error& error) {
      located_error = error.what();
    }
    EXPECT_EQ(located_error, reference_error);
    // With an error in the reference there is nothing more to compare. The returned place is still
    // default-constructed if locating threw too, so callers test windows before using it.
    if (!reference_error.empty()) return located;
    EXPECT_EQ(located.carrier, reference.carrier);
    EXPECT_EQ(located.missing, reference.missing);
    // A non-empty missing gives the reason why there is no payload, and then the range means
    // nothing.
    if (reference.missing.empty()) {
      EXPECT_LE(located.range.offset + located.range.size, file.size());
      const Bytes carried(
          file.begin() + static_cast<long>(located.range.offset),
          file.begin() + static_cast<long>(located.range.offset + located.range.size));
      // Wrapped in EXPECT_TRUE, a mismatch does not print thousands of bytes.
      EXPECT_TRUE(carried == reference.payload);
    }
    return located;
  }

  patcher::testing::TempFolder temp_;
  // Initialized from temp_, so it has to be declared after it.
  const std::string path_ = temp_.path() + "/file";
};

// Adds the payload to the sample resources under PATCHDATA, 101, language 0. A null version adds
// no version resource; any other bytes go in unchecked, which lets a test plant garbage there.
pe::ResourceTree TreeWith(const Bytes& payload, const Bytes* version) {
  pe::ResourceTree tree = SampleTree();
  pe::SetResource(tree, ResourceName::Text(u"PATCHDATA"), ResourceName::Id(101), 0, payload);
  if (version) {
    pe::SetResource(tree, ResourceName::Id(kVersionResourceType),
                    ResourceName::Id(kVersionResourceName), kVersionResourceLanguage, *version);
  }
  return tree;
}

TEST_F(CarriedPayloadInFile, BarePayloadsAndLinuxPrograms) {
  const Bytes payload = Filled(300, 1);
  ExpectSameReading(payload, "a bare payload");
  ExpectSameReading(Bytes(), "an empty file");
  ExpectSameReading(Bytes{0x7F, 'E'}, "two bytes");
  Bytes stub = {0x7F, 'E', 'L', 'F'};
  // Four magic bytes, then 3996 bytes of filler, so the payload should start at offset 4000.
  stub.resize(4000, 0x90);
  ExpectSameReading(stub, "a Linux stub without a payload");
  const Bytes program = AttachLinuxPayload(stub, payload);
  EXPECT_EQ(ExpectSameReading(program, "a Linux program").range.offset, stub.size());
  ExpectSameReading(AttachLinuxPayload(stub, Bytes()), "a Linux program with an empty payload");
  Bytes too_long = program;
  // The last 16 bytes are the trailer, beginning with the length in little-endian order. Setting
  // its fourth byte turns 300 (0x12C) into 0x7F00012C, far more than the 4316 bytes of the file.
  too_long[program.size() - 16 + 3] = 0x7F;  // a length past the start
  ExpectSameReading(too_long, "a trailer whose length reaches past the start");
  // Keeps seven filler bytes of the stub, the payload and an intact trailer, so only the ELF magic
  // at the start is gone.
  ExpectSameReading(Bytes(program.begin() + 4000 - 7, program.end()),
                    "a trailer, but no ELF header");
}

TEST_F(CarriedPayloadInFile, WindowsProgramsWholeAndCut) {
  const Bytes payload = Filled(5000, 2);
  const Bytes version = BuildVersionResource(DefaultVersionFields(12));
  // PE32 and PE32+ place the data directories at different offsets, so both formats go through the
  // whole set of cuts.
  for (const bool plus : {false, true}) {
    SyntheticOptions options;
    options.pe32_plus = plus;
    const Bytes exe = BuildSyntheticExe(TreeWith(payload, &version), options);
    const CarriedPayloadPlace place = ExpectSameReading(exe, plus ? "pe32+" : "pe32");
    ASSERT_TRUE(place.windows);
    EXPECT_EQ(place.windows->target, plus ? "win64" : "win32");
    // Cut anywhere, the two readings fail alike (or agree on what is left).
    for (std::size_t length = 0; length < exe.size(); length += 97) {
      ExpectSameReading(Bytes(exe.begin(), exe.begin() + static_cast<long>(length)),
                        "cut to " + std::to_string(length));
    }
    ExpectSameReading(BuildSyntheticExe(SampleTree(), options), "no payload resource");
  }
  Bytes bad_signature = BuildSyntheticExe(TreeWith(payload, nullptr));
  // Spoils the second letter of the PE signature.
  bad_signature[0x41] = 'X';
  ExpectSameReading(bad_signature, "no PE signature");
  Bytes far_headers = BuildSyntheticExe(TreeWith(payload, nullptr));
  // The top byte of the 32-bit header offset stored at 0x3C; 0x10 there adds 0x10000000.
  far_headers[0x3F] = 0x10;  // the PE header 256 MiB into the file
  ExpectSameReading(far_headers, "a PE header offset past the end");
}

TEST_F(CarriedPayloadInFile, SignatureAndVersionStrings) {
  const Bytes payload = Filled(64, 3);
  VersionFields fields = DefaultVersionFields(41);
  fields.copyright = "© 2026 Морровейн";
  fields.description = "Установщик";
  const Bytes version = BuildVersionResource(fields);

  const CarriedPayloadPlace plain =
      ExpectSameReading(BuildSyntheticExe(TreeWith(payload, &version)), "unsigned");
  // Stops the test before windows is dereferenced while empty.
  ASSERT_TRUE(plain.windows);
  EXPECT_FALSE(plain.windows->has_certificate_table);
  EXPECT_TRUE(plain.windows->has_version_resource);
  EXPECT_EQ(plain.windows->version_problem, "");
  // Non-ASCII texts make this a check of the UTF-16 conversion in both directions.
  EXPECT_EQ(plain.windows->version_strings, VersionStrings(fields));

  SyntheticOptions signed_options;
  signed_options.overlay = Filled(1544, 4);  // a dummy certificate table
  signed_options.overlay_is_certificate = true;
  const CarriedPayloadPlace signed_program =
      ExpectSameReading(BuildSyntheticExe(TreeWith(payload, &version), signed_options), "signed");
  ASSERT_TRUE(signed_program.windows);
  EXPECT_TRUE(signed_program.windows->has_certificate_table);
  // The reported size is that of the whole overlay.
  EXPECT_EQ(signed_program.windows->certificate_size, 1544u);

  const CarriedPayloadPlace without =
      ExpectSameReading(BuildSyntheticExe(TreeWith(payload, nullptr)), "no version resource");
  ASSERT_TRUE(without.windows);
  EXPECT_FALSE(without.windows->has_version_resource);
  EXPECT_TRUE(without.windows->version_strings.empty());

  // An unreadable version resource still counts as present and is reported through
  // version_problem. It must not keep the payload from being found, unlike a damaged program
  // structure.
  const Bytes garbage = Filled(40, 5);
  const CarriedPayloadPlace unreadable =
      ExpectSameReading(BuildSyntheticExe(TreeWith(payload, &garbage)), "a garbage version");
  ASSERT_TRUE(unreadable.windows);
  EXPECT_TRUE(unreadable.windows->has_version_resource);
  EXPECT_NE(unreadable.windows->version_problem, "");
}

TEST(ReadVersionStrings, ReadsWhatBuildVersionResourceWrites) {
  // 70000 and -3 do not fit the 16-bit binary version, yet their strings must come back whole.
  for (const std::int32_t version : {0, 12, -3, 70000}) {
    VersionFields fields = DefaultVersionFields(version);
    fields.company = "";  // left out
    fields.product = "Болотный огонь «2»";
    fields.original_filename = "патч.exe";
    EXPECT_EQ(ReadVersionStrings(BuildVersionResource(fields)), VersionStrings(fields));
  }
  Bytes cut = BuildVersionResource(DefaultVersionFields(1));
  // The root block still states its full length, which now reaches past the end.
  cut.resize(cut.size() / 2);
  EXPECT_THROW(ReadVersionStrings(cut), std::runtime_error);
  // Six zero bytes give a root length of 0, less than its own header.
  EXPECT_THROW(ReadVersionStrings(Bytes(6, 0)), std::runtime_error);
}

}  // namespace
}  // namespace patchpack
