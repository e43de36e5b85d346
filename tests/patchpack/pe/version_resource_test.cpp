// The version resource `wrap` writes, read back with an independent reader
// of the VS_VERSIONINFO block tree.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/patchpack/pe/version_info_reader.h"
#include "tools/patchpack/wrap/version_resource.h"

namespace patchpack::pe::testing {
namespace {

// strings is the complete expected set, so an extra entry fails a case just as a missing one does.
struct VersionCase {
  const char* name;
  VersionFields fields;
  std::uint32_t binary_ms;  // dwFileVersionMS and dwProductVersionMS
  std::map<std::string, std::string> strings;
};

VersionFields Fields(std::int32_t version, std::string description, std::string product,
                     std::string company, std::string copyright, std::string file) {
  VersionFields fields;
  fields.patch_version = version;
  fields.description = std::move(description);
  fields.product = std::move(product);
  fields.company = std::move(company);
  fields.copyright = std::move(copyright);
  fields.original_filename = std::move(file);
  return fields;
}

// The binary version carries the patch number in its upper 16 bits: 12 gives 0x000C0000 and 65535
// gives 0xFFFF0000. Neither 65536 nor -3 fits there, so both expect 0, while the version strings
// still show the number in full. InternalName and OriginalFilename both come from
// original_filename.
const VersionCase kCases[] = {
    {"Defaults",
     DefaultVersionFields(12),
     0x000C0000,
     {{"CompanyName", "Morrowvane"},
      {"FileDescription", "Glimmerfen patch 12 installer"},
      {"FileVersion", "12"},
      {"InternalName", "patcher.exe"},
      {"OriginalFilename", "patcher.exe"},
      {"ProductName", "Glimmerfen patch 12"},
      {"ProductVersion", "12"}}},
    {"CyrillicAndSymbols",
     Fields(7, "Установщик патча 7", "Болотный огонь — патч 7", "ООО «Морровейн»",
            "© 2026 Морровейн", "патч7.exe"),
     0x00070000,
     {{"CompanyName", "ООО «Морровейн»"},
      {"FileDescription", "Установщик патча 7"},
      {"FileVersion", "7"},
      {"InternalName", "патч7.exe"},
      {"LegalCopyright", "© 2026 Морровейн"},
      {"OriginalFilename", "патч7.exe"},
      {"ProductName", "Болотный огонь — патч 7"},
      {"ProductVersion", "7"}}},
    // An odd-length text puts the next block off a 4-byte boundary.
    {"NoCompanyLargestBinaryVersion",
     Fields(65535, "d", "pr", "", "", "a.exe"),
     0xFFFF0000,
     {{"FileDescription", "d"},
      {"FileVersion", "65535"},
      {"InternalName", "a.exe"},
      {"OriginalFilename", "a.exe"},
      {"ProductName", "pr"},
      {"ProductVersion", "65535"}}},
    {"VersionBeyondTheBinaryFields",
     Fields(65536, "d", "p", "c", "", "x.exe"),
     0,
     {{"CompanyName", "c"},
      {"FileDescription", "d"},
      {"FileVersion", "65536"},
      {"InternalName", "x.exe"},
      {"OriginalFilename", "x.exe"},
      {"ProductName", "p"},
      {"ProductVersion", "65536"}}},
    {"NegativeVersion",
     Fields(-3, "d", "p", "c", "(c)", "x.exe"),
     0,
     {{"CompanyName", "c"},
      {"FileDescription", "d"},
      {"FileVersion", "-3"},
      {"InternalName", "x.exe"},
      {"LegalCopyright", "(c)"},
      {"OriginalFilename", "x.exe"},
      {"ProductName", "p"},
      {"ProductVersion", "-3"}}},
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of dumping the
// bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class VersionResource : public ::testing::TestWithParam<VersionCase> {};

INSTANTIATE_TEST_SUITE_P(Fields, VersionResource, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(VersionResource, ReadsBackAsWritten) {
  const VersionCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = BuildVersionResource(c.fields);
  const VersionInfo info = ReadVersionInfo(bytes);
  // The fixed signature of VS_FIXEDFILEINFO; a wrong value here usually means the value was read
  // at the wrong offset.
  EXPECT_EQ(info.signature, 0xFEEF04BDu);
  EXPECT_EQ(info.file_ms, c.binary_ms);
  EXPECT_EQ(info.file_ls, 0u);
  EXPECT_EQ(info.product_ms, c.binary_ms);
  EXPECT_EQ(info.product_ls, 0u);
  EXPECT_EQ(info.file_flags, 0u);
  EXPECT_EQ(info.file_os, 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(info.file_type, 1u);         // VFT_APP
  EXPECT_EQ(info.table, "040904B0");
  // Comparing whole maps is what proves that empty fields were left out.
  EXPECT_EQ(info.strings, c.strings);
  // The pair has to agree with the table key above: language 0x0409 and code page 1200, which is
  // 0x04B0, together spell 040904B0.
  EXPECT_EQ(info.translation, (std::vector<std::uint16_t>{0x0409, 1200}));
}

// Block lengths are 16-bit byte counts, at most 65535. 40000 characters take 80000 bytes in UTF-16
// and must be refused rather than wrapped round, while 1000 characters take about 2000 bytes and
// fit.
TEST(VersionResourceLimits, TextsTooLongForTheBlockLengthsAreRefused) {
  VersionFields fields = DefaultVersionFields(1);
  fields.description.assign(40000, 'x');
  EXPECT_THROW(BuildVersionResource(fields), std::runtime_error);
  fields.description.assign(1000, 'x');
  EXPECT_NO_THROW(ReadVersionInfo(BuildVersionResource(fields)));
}

TEST(VersionResourceText, InvalidUtf8BecomesReplacementCharacters) {
  VersionFields fields = DefaultVersionFields(1);
  // The literal is split because b is a hex digit and would be taken into the \xFF escape. FF can
  // never occur in UTF-8, and C3 opens a two-byte sequence that the end of the text cuts off; each
  // turns into one U+FFFD, encoded EF BF BD.
  fields.description = std::string("a\xFF") + "b\xC3";
  EXPECT_EQ(ReadVersionInfo(BuildVersionResource(fields)).strings.at("FileDescription"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace patchpack::pe::testing
