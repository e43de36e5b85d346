// Which names of kept old entries the rebuild lower-cases as Windows-1251 and
// which it keeps as stored, with what marks, on the fast rebuild and on the
// one done wholly through minizip alike.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "install/archive_rebuild.h"
#include "install/archive_rebuild_library.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_rebuild_run.h"
#include "ui/text_encoding.h"

namespace patcher::testing {
namespace {

constexpr std::uint16_t kUtf8Flag = 0x0800;

std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  PutU32(bytes, 0, value);
  return bytes;
}

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Info-ZIP's Unicode path field for the stored name `stored`: version 1, the
// stored name's CRC-32, the name in UTF-8.
std::string UnicodePathField(const std::string& stored, const std::string& utf8) {
  return ExtraField(0x7075, "\x01" + Le32(Crc(stored)) + utf8);
}

// Info-ZIP's time field, which the rebuild drops as it always did.
const std::string kTimeField = ExtraField(0x5455, std::string("\x01\x00\x00\x00\x00", 5));

// "Textures/Деревья/Дуб.dds" in UTF-8, in Windows-1251 and in CP866 (the
// OEM code page Info-ZIP on a Russian Windows stores names in).
const std::string kUtf8Name =
    "Textures/\xD0\x94\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB2\xD1\x8C\xD1\x8F/"
    "\xD0\x94\xD1\x83\xD0\xB1.dds";
const std::string kCp1251Name = "Textures/\xC4\xE5\xF0\xE5\xE2\xFC\xFF/\xC4\xF3\xE1.dds";
const std::string kCp866Name = "Textures/\x84\xA5\xE0\xA5\xA2\xEC\xEF/\x84\xE3\xA1.dds";

struct NameCase {
  const char* label;
  std::string stored;       // the old entry's name
  std::uint16_t flag;       // its general-purpose bits besides the level's
  std::string extra;        // its extra field, local and central
  std::string written;      // the name the rebuild writes
  std::uint16_t kept_flag;  // the bits it writes besides the level's
  std::string kept_extra;   // the extra field it writes, local and central
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

std::vector<NameCase> NameCases() {
  const std::string utf8_field = UnicodePathField(kUtf8Name, kUtf8Name);
  const std::string cp866_field = UnicodePathField(kCp866Name, kUtf8Name);
  return {
      // Today's bytes: lower-cased as Windows-1251, every mark dropped.
      {"Ascii", "Data/Readme.TXT", 0, kTimeField, "data/readme.txt", 0, ""},
      // Java's zip writer flags every name UTF-8, ASCII ones too.
      {"AsciiFlaggedUtf8", "Models/Oak.DDS", kUtf8Flag, "", "models/oak.dds", 0, ""},
      {"AsciiWithUnicodePathField", "Models/Elm.DDS", 0,
       UnicodePathField("Models/Elm.DDS", "Models/Elm.DDS"), "models/elm.dds", 0, ""},
      {"AsciiControlByte", "Ctl\x01X.txt", 0, "", "ctl\x01x.txt", 0, ""},
      {"Windows1251", kCp1251Name, 0, kTimeField,
       "textures/\xE4\xE5\xF0\xE5\xE2\xFC\xFF/\xE4\xF3\xE1.dds", 0, ""},
      // Kept as stored, with the marks that say how to read them.
      {"FlaggedUtf8", kUtf8Name, kUtf8Flag, kTimeField, kUtf8Name, kUtf8Flag, ""},
      {"Utf8WithUnicodePathField", kUtf8Name, 0, kTimeField + utf8_field, kUtf8Name, 0, utf8_field},
      {"Cp866WithUnicodePathField", kCp866Name, 0, cp866_field + kTimeField, kCp866Name, 0,
       cp866_field},
      // As Info-ZIP's zip writes a Cyrillic name on Linux: UTF-8, unmarked.
      {"UnmarkedUtf8", kUtf8Name, 0, kTimeField, kUtf8Name, 0, ""},
      // 0x98 is undefined in Windows-1251 ("Те\x98ст", not UTF-8 either).
      {"UndefinedWindows1251Byte", "\xD2\xE5\x98\xF1\xF2.txt", 0, "", "\xD2\xE5\x98\xF1\xF2.txt", 0,
       ""},
      {"ControlByteBesideCyrillic", "\xC4\x01\xF3\xE1.txt", 0, "", "\xC4\x01\xF3\xE1.txt", 0, ""},
  };
}

enum class Path { kFast, kLibrary };

// Rebuilds a.zip with `excluded` as the record's excluded names on `path`.
Outcome RebuildOn(Path path, const std::vector<std::string>& excluded) {
  RecordCursor record({}, excluded);
  DialogFlags flags;
  const ArchiveRebuildEnv env{flags, nullptr, LowerCaseCp1251, TestMessages()};
  return CatchOutcome([&] {
    if (path == Path::kFast) {
      RebuildArchive("a.zip", record.cursor(), env);
    } else {
      RebuildArchiveWithLibrary("a.zip", record.cursor(), env);
    }
  });
}

class KeptNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  void WriteOldArchive() {
    const NameCase& c = GetParam();
    FixtureEntry entry;
    entry.name = c.stored;
    entry.bytes = "the entry's bytes";
    entry.flag = c.flag;
    entry.local_extra = c.extra;
    entry.central_extra = c.extra;
    FixtureEntry neighbour;
    neighbour.name = "Neighbour.TXT";
    neighbour.bytes = "a neighbour";
    WriteFixtureArchive("a.zip", {entry, neighbour});
  }

  TempFolder folder_;
};

TEST_P(KeptNameTest, BothPathsWriteTheNameAndItsMarks) {
  const NameCase& c = GetParam();
  WriteOldArchive();
  std::string fast_bytes;
  for (Path path : {Path::kFast, Path::kLibrary}) {
    SCOPED_TRACE(path == Path::kFast ? "fast" : "library");
    ASSERT_EQ(RebuildOn(path, {}), Outcome::kSuccess);
    const std::string bytes = ReadHostBytes("a.zip.updtmp");
    const ZipListing rebuilt = ParseZip(bytes);
    ASSERT_EQ(rebuilt.entries.size(), 2u);
    const ZipRecord& entry = rebuilt.entries[0];
    EXPECT_EQ(entry.name, c.written);
    EXPECT_EQ(entry.local_name, c.written);
    EXPECT_EQ(entry.flag & ~6, c.kept_flag);
    EXPECT_EQ(entry.central_extra, c.kept_extra);
    EXPECT_EQ(entry.local_extra, c.kept_extra);
    EXPECT_EQ(Unpack(entry), "the entry's bytes");
    EXPECT_EQ(rebuilt.entries[1].name, "neighbour.txt");
    EXPECT_EQ(rebuilt.entries[1].central_extra_size, 0u);
    // A Unicode path field that comes along still names the name written.
    if (!c.kept_extra.empty()) EXPECT_EQ(c.kept_extra.substr(5, 4), Le32(Crc(entry.name)));
    if (path == Path::kFast) {
      fast_bytes = bytes;
    } else {
      EXPECT_TRUE(bytes == fast_bytes) << "the two paths wrote different bytes";
    }
  }
}

TEST_P(KeptNameTest, ExcludedOnlyByTheNameTheRebuildWrites) {
  const NameCase& c = GetParam();
  WriteOldArchive();
  std::string lowered = c.stored;
  LowerCaseCp1251(lowered.data());
  for (Path path : {Path::kFast, Path::kLibrary}) {
    SCOPED_TRACE(path == Path::kFast ? "fast" : "library");
    ASSERT_EQ(RebuildOn(path, {c.written}), Outcome::kSuccess);
    EXPECT_EQ(ParseZip(ReadHostBytes("a.zip.updtmp")).entries.size(), 1u);
    if (lowered != c.written) {
      // The name lower-cased as Windows-1251 is not the entry's any more.
      ASSERT_EQ(RebuildOn(path, {lowered}), Outcome::kSuccess);
      EXPECT_EQ(ParseZip(ReadHostBytes("a.zip.updtmp")).entries.size(), 2u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Names, KeptNameTest, ::testing::ValuesIn(NameCases()),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return info.param.label;
                         });

}  // namespace
}  // namespace patcher::testing
