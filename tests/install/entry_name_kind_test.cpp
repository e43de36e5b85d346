// The rule that decides which old entry names the rebuild keeps as stored,
// at its edges: what counts as UTF-8, as Windows-1251 text, and as a
// Unicode path field.
#include "install/entry_name_kind.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace patcher {
namespace {

struct KindCase {
  const char* label;
  std::string name;
  std::uint16_t flag;
  std::string extra;
  EntryNameKind kind;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.label; }

std::string Field(std::uint16_t tag, const std::string& body) {
  std::string field = {static_cast<char>(tag & 0xFF), static_cast<char>(tag >> 8),
                       static_cast<char>(body.size() & 0xFF), static_cast<char>(body.size() >> 8)};
  return field + body;
}

class EntryNameKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(EntryNameKindTest, Classifies) {
  const KindCase& c = GetParam();
  EXPECT_EQ(ClassifyEntryName(c.name, c.flag, c.extra), c.kind);
}

const std::string kUnicodePath = Field(0x7075, std::string("\x01\0\0\0\0", 5) + "x");

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameKindTest,
    ::testing::Values(
        KindCase{"AsciiWhateverItsMarks", "A\x01\x7F.txt", 0x0800, kUnicodePath,
                 EntryNameKind::kWindows1251},
        KindCase{"Windows1251", "\xC4\xF3\xE1\xA8\xB9", 0, "", EntryNameKind::kWindows1251},
        KindCase{"FlagBeforeField", "\xC4", 0x0800, kUnicodePath, EntryNameKind::kFlaggedUtf8},
        KindCase{"FieldAfterAnother", "\xC4", 0, Field(0x5455, "12345") + kUnicodePath,
                 EntryNameKind::kUnicodePathField},
        KindCase{"EmptyField", "\xC4", 0, Field(0x7075, ""), EntryNameKind::kUnicodePathField},
        // A record whose size runs past the end hides what follows it.
        KindCase{"FieldBehindABrokenRecord", "\xC4", 0,
                 std::string("\x55\x54\xFF\x00", 4) + kUnicodePath, EntryNameKind::kWindows1251},
        KindCase{"FieldCutShort", "\xC4", 0, kUnicodePath.substr(0, 8),
                 EntryNameKind::kWindows1251},
        KindCase{"Utf8UpToFourBytes", "\xD0\x94\xE2\x82\xAC\xF0\x9F\x98\x80", 0, "",
                 EntryNameKind::kUtf8},
        KindCase{"Utf8HoldingTheUndefinedByte", "\xD0\x98", 0, "", EntryNameKind::kUtf8},
        // Malformed UTF-8 that is Windows-1251 text: lower-cased as before.
        KindCase{"OverlongSlash", "\xC0\xAF", 0, "", EntryNameKind::kWindows1251},
        KindCase{"Surrogate", "\xED\xA0\x80", 0, "", EntryNameKind::kWindows1251},
        KindCase{"PastU10FFFF", "\xF4\x90\x80\x80", 0, "", EntryNameKind::kWindows1251},
        KindCase{"CutShort", "\xD0\x94\xD0", 0, "", EntryNameKind::kWindows1251},
        KindCase{"StrayContinuation", "\x94\xD0\x94", 0, "", EntryNameKind::kWindows1251},
        KindCase{"UndefinedByte", "\xC4\xF3\x98", 0, "", EntryNameKind::kNotWindows1251Text},
        KindCase{"ControlByte", "\xC4\x1F", 0, "", EntryNameKind::kNotWindows1251Text},
        KindCase{"Delete", "\xC4\x7F", 0, "", EntryNameKind::kNotWindows1251Text},
        // The stored name ends at a zero byte, as the rebuild reads it.
        KindCase{"EndsAtZero", std::string("ab\0\x98", 4), 0, "", EntryNameKind::kWindows1251}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.label; });

TEST(FindUnicodePathField, ReturnsTheWholeRecord) {
  const std::string times = Field(0x5455, "12345");
  EXPECT_EQ(FindUnicodePathField(times + kUnicodePath + times), kUnicodePath);
  EXPECT_EQ(FindUnicodePathField(times), "");
  EXPECT_EQ(FindUnicodePathField(""), "");
}

}  // namespace
}  // namespace patcher
