/*
 * Checks how one string value is looked up in a Wine registry file, stage by stage:
 * FindRegistryString on text in memory, RegistryStringAsAnsi on the UTF-16 result, and
 * ReadWineRegistryString on a file on disk. The first stage reports a missing value as an empty
 * optional. The last one returns an empty string for a value that is absent, too long or in a file
 * it cannot read.
 */
#include "ui/console/wine_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "tests/support/temp_folder.h"
#include "ui/text_encoding.h"

namespace patcher {
namespace {

// Single backslashes here; in the registry text each one is doubled, as in kKeyLine.
constexpr char kKey[] = "Software\\Morrowvane\\Glimmerfen";
constexpr char kValue[] = "InstallPath";

std::string RegFile(const std::string& body) { return "WINE REGISTRY Version 2\n\n" + body; }

struct SnippetCase {
  const char* name;
  std::string file;
  // An empty optional means no usable value; the EmptyString case expects a string that is present
  // but empty, which is a different result.
  std::optional<std::u16string> expected;
};

void PrintTo(const SnippetCase& c, std::ostream* out) { *out << c.name; }

class RegistrySnippet : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(RegistrySnippet, FindsTheStringOrNothing) {
  EXPECT_EQ(FindRegistryString(GetParam().file, kKey, kValue), GetParam().expected);
}

// The number after the bracket plays no part in the match: cases with 1 there find the value just
// the same.
const std::string kKeyLine = "[Software\\\\Morrowvane\\\\Glimmerfen] 1700000000\n";

// Only a plain quoted string counts; the typed forms str(2), str(7), hex and dword give nothing,
// and the last line for a name decides even when its type rules it out. A hex escape takes up to
// four digits, so \x04101 is U+0410 followed by the digit 1, and \101 is octal for A. An unknown
// escape such as \q loses its backslash. The bytes C8 E3 are not UTF-8, because C8 needs a byte
// from 80 to BF after it.
INSTANTIATE_TEST_SUITE_P(
    Snippets, RegistrySnippet,
    ::testing::Values(
        SnippetCase{"Plain", RegFile(kKeyLine + "\"InstallPath\"=\"C:\\\\G\\\\gf.exe\"\n"),
                    u"C:\\G\\gf.exe"},
        SnippetCase{"CrLfLines",
                    "WINE REGISTRY Version 2\r\n\r\n[Software\\\\Morrowvane\\\\Glimmerfen] 1\r\n"
                    "\"InstallPath\"=\"C:\\\\G\"\r\n",
                    u"C:\\G"},
        SnippetCase{"TimeLineAndOtherValues",
                    RegFile(kKeyLine + "#time=1d9a1b2c3d4e5f6\n\"Version\"=dword:0000000c\n"
                                       "\"InstallPath\"=\"x\"\n\"Language\"=\"ru\"\n"),
                    u"x"},
        SnippetCase{
            "Escapes",
            RegFile(kKeyLine + "\"InstallPath\"=\"a\\\"b\\\\c\\nd\\te\\x41\\x042f\\101\\qz\"\n"),
            u"a\"b\\c\nd\teA\u042fAqz"},
        SnippetCase{"HexEscapeTakesAtMostFourDigits",
                    RegFile(kKeyLine + "\"InstallPath\"=\"\\x04101\"\n"), u"\u04101"},
        SnippetCase{"CyrillicAsUtf8", RegFile(kKeyLine + "\"InstallPath\"=\"C:\\\\Игры\"\n"),
                    u"C:\\Игры"},
        SnippetCase{"KeyAndNameInOtherCase",
                    RegFile("[software\\\\MORROWVANE\\\\glimmerfen] 1\n\"installpath\"=\"y\"\n"),
                    u"y"},
        SnippetCase{"LaterLineWins",
                    RegFile(kKeyLine + "\"InstallPath\"=\"first\"\n\"InstallPath\"=\"second\"\n"),
                    u"second"},
        SnippetCase{"EmptyString", RegFile(kKeyLine + "\"InstallPath\"=\"\"\n"), u""},
        SnippetCase{"ExpandableString",
                    RegFile(kKeyLine + "\"InstallPath\"=str(2):\"C:\\\\G\\\\gf.exe\"\n"),
                    std::nullopt},
        SnippetCase{"MultiString", RegFile(kKeyLine + "\"InstallPath\"=str(7):\"a\\0b\\0\"\n"),
                    std::nullopt},
        SnippetCase{"Binary", RegFile(kKeyLine + "\"InstallPath\"=hex:43,3a,00\n"), std::nullopt},
        SnippetCase{"Dword", RegFile(kKeyLine + "\"InstallPath\"=dword:00000001\n"), std::nullopt},
        SnippetCase{"LaterLineOfOtherTypeHidesTheString",
                    RegFile(kKeyLine + "\"InstallPath\"=\"x\"\n\"InstallPath\"=dword:00000001\n"),
                    std::nullopt},
        SnippetCase{"SubKey",
                    RegFile("[Software\\\\Morrowvane\\\\Glimmerfen\\\\Common] 1\n"
                            "\"InstallPath\"=\"x\"\n"),
                    std::nullopt},
        SnippetCase{"ParentKey", RegFile("[Software\\\\Morrowvane] 1\n\"InstallPath\"=\"x\"\n"),
                    std::nullopt},
        SnippetCase{"ValueAfterTheKeyEnds",
                    RegFile(kKeyLine + "\n[Software\\\\Other] 1\n\"InstallPath\"=\"x\"\n"),
                    std::nullopt},
        SnippetCase{"NoHeader", kKeyLine + "\"InstallPath\"=\"x\"\n", std::nullopt},
        SnippetCase{"WrongHeader",
                    "WINE REGISTRY Version 1\n" + kKeyLine + "\"InstallPath\"=\"x\"\n",
                    std::nullopt},
        SnippetCase{"UnterminatedString", RegFile(kKeyLine + "\"InstallPath\"=\"C:\\\\G\n"),
                    std::nullopt},
        SnippetCase{"TrailingGarbage", RegFile(kKeyLine + "\"InstallPath\"=\"x\"y\n"),
                    std::nullopt},
        SnippetCase{"InvalidUtf8", RegFile(kKeyLine + "\"InstallPath\"=\"C:\\\\\xC8\xE3\"\n"),
                    std::nullopt},
        SnippetCase{"IndentedLineIsNoValue", RegFile(kKeyLine + "  \"InstallPath\"=\"x\"\n"),
                    std::nullopt},
        SnippetCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<SnippetCase>& info) { return info.param.name; });

TEST(RegistryStringAsAnsi, ConvertsToWindows1251) {
  EXPECT_EQ(RegistryStringAsAnsi(u"C:\\Игры\\gf.exe"), Utf8ToCp1251("C:\\Игры\\gf.exe"));
  EXPECT_EQ(RegistryStringAsAnsi(u"C:\\Игры"), std::string("C:\\\xC8\xE3\xF0\xFB"));
}

TEST(RegistryStringAsAnsi, UnmappableCharactersBecomeQuestionMarks) {
  // The two Chinese characters become one question mark each; the third was in the text already.
  EXPECT_EQ(RegistryStringAsAnsi(u"D:\\游戏?E:\\x"), "D:\\???E:\\x");
}

TEST(RegistryStringAsAnsi, StopsAtTheFirstNul) {
  // The length 9 counts the NUL and the four letters after it; without it the string would end
  // before the NUL.
  EXPECT_EQ(RegistryStringAsAnsi(std::u16string(u"C:\\G\0rest", 9)), "C:\\G");
}

TEST(RegistryStringAsAnsi, DataWithItsNulMustFitTheBuffer) {
  // 1022 characters and the NUL fill the 1023 bytes offered; one more does not fit.
  EXPECT_EQ(RegistryStringAsAnsi(std::u16string(1022, u'a')), std::string(1022, 'a'));
  EXPECT_EQ(RegistryStringAsAnsi(std::u16string(1023, u'a')), "");
  // The limit counts bytes after conversion: Cyrillic takes one byte each.
  EXPECT_EQ(RegistryStringAsAnsi(std::u16string(1022, u'Я')).size(), 1022u);
  // Data after a NUL counts too, as the query returns all of it.
  std::u16string with_tail = u"C:\\G";
  with_tail.push_back(u'\0');
  // 4 characters, the NUL and 1020 more make 1025, past the limit, although the text before the
  // NUL is only 4 long.
  with_tail.append(1020, u'x');
  EXPECT_EQ(RegistryStringAsAnsi(with_tail), "");
}

class RegistryFile : public ::testing::Test {
 protected:
  testing::TempFolder temp_;
  const std::string path_ = temp_.path() + "/user.reg";
};

TEST_F(RegistryFile, ReadsTheValueAsNarrowText) {
  // The file holds an escaped backslash, then the escapes for U+0418 and U+0433, which are C8 and
  // E3 in Windows-1251.
  testing::WriteHostFile(path_, RegFile(kKeyLine + "\"InstallPath\"=\"C:\\\\\\x0418\\x0433\"\n"));
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "C:\\\xC8\xE3");
}

TEST_F(RegistryFile, MissingFileHoldsNoValue) {
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "");
}

TEST_F(RegistryFile, FolderInsteadOfFileHoldsNoValue) {
  std::filesystem::create_directories(path_);
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "");
}

TEST_F(RegistryFile, TooLongValueHoldsNoValue) {
  // 1023 characters and the NUL need 1024 bytes, one more than the buffer offers.
  testing::WriteHostFile(
      path_, RegFile(kKeyLine + "\"InstallPath\"=\"" + std::string(1023, 'a') + "\"\n"));
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "");
}

TEST_F(RegistryFile, HugeFileIsNotRead) {
  // A valid value at the start, then the file grows past the cap (sparse, so
  // the test stays cheap).
  testing::WriteHostFile(path_, RegFile(kKeyLine + "\"InstallPath\"=\"x\"\n"));
  // Shows first that the value can be read, so that the empty result below comes from the growth
  // of the file.
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "x");
  ASSERT_EQ(::truncate(path_.c_str(), kMaxRegistryFileSize + 1), 0);
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "");
}

TEST_F(RegistryFile, FileAtTheCapIsRead) {
  std::string text = RegFile(kKeyLine + "\"InstallPath\"=\"x\"\n");
  // Line breaks fill the file to exactly the cap; the blank lines do not disturb the value before
  // them.
  text.resize(kMaxRegistryFileSize, '\n');
  testing::WriteHostFile(path_, text);
  EXPECT_EQ(ReadWineRegistryString(path_, kKey, kValue), "x");
}

}  // namespace
}  // namespace patcher
