#include "ui/text_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace patcher {
namespace {

// The C library's own Windows-1251 table, an oracle independent of ours.
// It has no character for 0x98 (returns nothing then); Windows maps that byte
// to U+0098, and so do we.
std::string LibraryCp1251ToUtf8(std::uint8_t byte) {
  const iconv_t raw = iconv_open("UTF-8", "CP1251");
  if (raw == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  const std::unique_ptr<void, int (*)(iconv_t)> converter(raw, &iconv_close);
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_p = in;
  char* out_p = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  if (iconv(raw, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) return "";
  return std::string(out, out_p);
}

// Decodes one UTF-8 character (the oracle's output is well-formed).
char32_t CodePoint(const std::string& utf8) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (utf8.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return 0xFFFFFFFF;
}

TEST(TextEncoding, EveryByteMapsAsTheLibraryTableSays) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string expected = byte == 0x98 ? "\xC2\x98" : LibraryCp1251ToUtf8(byte);
    ASSERT_FALSE(expected.empty()) << "the library has no character for " << byte;
    EXPECT_EQ(Cp1251ToUtf8(one), expected) << "byte " << byte;
  }
}

TEST(TextEncoding, AllBytesRoundTripThroughUtf8) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string utf8 = Cp1251ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1251(utf8), all);
  // Each byte alone as well, so that no neighbour hides a wrong length.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << byte;
  }
}

// Every byte converts to UTF-16 as it converts to UTF-8: one unit each (the
// code page has nothing beyond the basic plane), the code point the library
// table gives.
TEST(TextEncoding, EveryByteMapsToOneUtf16Unit) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::u16string wide = Cp1251ToUtf16(one);
    ASSERT_EQ(wide.size(), 1u) << "byte " << byte;
    const char32_t expected = byte == 0x98 ? 0x98 : CodePoint(LibraryCp1251ToUtf8(byte));
    EXPECT_EQ(static_cast<char32_t>(wide[0]), expected) << "byte " << byte;
  }
}

TEST(TextEncoding, RussianPathConvertsToUtf16) {
  const std::string stored = "\xC4\xE0\xED\xED\xFB\xE5\\\xA8\xEB\xEA\xE0.txt";  // Данные\Ёлка.txt
  EXPECT_EQ(Cp1251ToUtf16(stored), u"Данные\\Ёлка.txt");
  EXPECT_EQ(Cp1251ToUtf16(""), u"");
  // A NUL inside the text is kept: the conversion does not end at it.
  EXPECT_EQ(Cp1251ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextEncoding, RussianPathConvertsBothWays) {
  const std::string stored = "\xC4\xE0\xED\xED\xFB\xE5\\\xA8\xEB\xEA\xE0.txt";  // Данные\Ёлка.txt
  EXPECT_EQ(Cp1251ToUtf8(stored), "Данные\\Ёлка.txt");
  EXPECT_EQ(Utf8ToCp1251("Данные\\Ёлка.txt"), stored);
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::string cp1251;
};

class Utf8ToCp1251Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToCp1251Cases, Converts) { EXPECT_EQ(Utf8ToCp1251(GetParam().utf8), GetParam().cp1251); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, Utf8ToCp1251Cases,
    ::testing::Values(Utf8Case{"Empty", "", ""},
                      Utf8Case{"Ascii", "data\\game.ini", "data\\game.ini"},
                      Utf8Case{"EuroAndNumero", "€№", "\x88\xB9"},
                      Utf8Case{"CharacterOutsideTheCodePage",
                               "a\xE4\xB8\xAD"
                               "b",
                               "a?b"},                                                    // U+4E2D
                      Utf8Case{"CharacterBeyondTheBasicPlane", "\xF0\x9F\x98\x80", "?"},  // U+1F600
                      Utf8Case{"LoneContinuationByte",
                               "a\x80"
                               "b",
                               "a?b"},
                      Utf8Case{"TruncatedSequenceAtTheEnd", "a\xD0", "a?"},
                      Utf8Case{"LeadByteWithoutContinuation",
                               "\xD0"
                               "a",
                               "?a"},
                      // Overlong forms must not smuggle in ASCII such as '/', '\' or '.'.
                      Utf8Case{"OverlongSlash", "\xC0\xAF", "??"},
                      Utf8Case{"OverlongBackslash", "\xC1\x9C", "??"},
                      Utf8Case{"OverlongDotInThreeBytes", "\xE0\x80\xAE", "???"},
                      Utf8Case{"OverlongCyrillicInThreeBytes", "\xE0\x90\x90", "???"},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", "???"},
                      Utf8Case{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", "????"},
                      Utf8Case{"InvalidLeadByte", "\xFF\xFE", "??"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextEncoding, Utf16ToUtf8) {
  EXPECT_EQ(Utf16ToUtf8(u""), "");
  EXPECT_EQ(Utf16ToUtf8(u"Неизвестная ошибка"), "Неизвестная ошибка");
  EXPECT_EQ(Utf16ToUtf8(u"LZMA Decompress Error"), "LZMA Decompress Error");
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(Utf16ToUtf8(pair), "\xF0\x9F\x98\x80");
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  EXPECT_EQ(Utf16ToUtf8(lone_high),
            "a\xEF\xBF\xBD"
            "b");
  const char16_t lone_low[] = {0xDE00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
}

// The lower case of a code point as Unicode defines it for the letters
// Windows-1251 holds: Latin A-Z, the basic Cyrillic capitals U+0410..U+042F,
// the capitals U+0400..U+040F with their small letters 0x50 higher, and Ґ.
char32_t UnicodeLower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c == 0x0490) return 0x0491;
  return c;
}

TEST(TextEncoding, LowerCaseMatchesUnicodeForEveryByte) {
  // The byte of every code point Windows-1251 holds, from the library table.
  std::vector<char32_t> code_of(256);
  for (int byte = 1; byte < 256; ++byte) {
    code_of[byte] = byte == 0x98 ? 0x98 : CodePoint(LibraryCp1251ToUtf8(byte));
  }
  int lowered = 0;
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t lower = UnicodeLower(code_of[byte]);
    int expected = byte;
    for (int other = 1; other < 256; ++other) {
      if (code_of[other] == lower) expected = other;
    }
    char name[2] = {static_cast<char>(byte), 0};
    LowerCaseCp1251(name);
    EXPECT_EQ(static_cast<std::uint8_t>(name[0]), expected) << "byte " << byte;
    if (expected != byte) ++lowered;
  }
  // 26 Latin capitals, 32 basic Cyrillic capitals, and Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є
  // Ї І Ѕ: every capital the code page has, each with its small letter there.
  EXPECT_EQ(lowered, 26 + 32 + 15);
}

TEST(TextEncoding, LowerCaseWorksInPlaceOnAWholeName) {
  char name[] = "DATA\\\xD2\xE5\xEA\xF1\xF2\xF3\xF0\xFB.ZIP \xA8\xB8\x80\x90!";
  LowerCaseCp1251(name);
  EXPECT_EQ(Cp1251ToUtf8(name), "data\\текстуры.zip ёёђђ!");
}

}  // namespace
}  // namespace patcher
